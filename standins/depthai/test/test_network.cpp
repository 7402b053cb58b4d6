// The simulated keypoint network: where its score peaks lie, how its descriptors follow
// landmarks, and what a running camera with the network in its graph delivers, decoded the way
// the perception node decodes it.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <Eigen/Geometry>
#include <opencv2/imgproc.hpp>

#include "test_support.hpp"
#include "zorvex_dai_sim/keypoint_network.hpp"
#include "zorvex_sim/rng.hpp"

namespace {

using zorvex_dai_sim::KeypointNetworkSim;
constexpr int kDim = KeypointNetworkSim::kDescriptorSize;
const cv::Size kImage(640, 400), kNetwork(320, 200);

// Keypoints and unit descriptors as the node extracts them: bicubic upsampling of the scores to
// the image, 9 x 9 non-maximum suppression, threshold 0.01, the 320 strongest, descriptors
// sampled bilinearly at u = (x - 319.5) / 16 + 19.5, v = (y - 199.5) / 16 + 12.
struct Decoded {
  std::vector<cv::Point> points;
  cv::Mat descriptors;  // K x 256, CV_32F, unit rows
};

cv::Mat upsampled_scores(const std::vector<float>& scores) {
  cv::Mat up;
  cv::resize(cv::Mat(kNetwork, CV_32FC1, const_cast<float*>(scores.data())), up, kImage, 0, 0,
             cv::INTER_CUBIC);
  return up;
}

cv::Mat sample_descriptors(const std::vector<float>& map, const std::vector<cv::Point2f>& px) {
  const cv::Mat grid(kNetwork.height / 8, kNetwork.width / 8, CV_32FC(kDim),
                     const_cast<float*>(map.data()));
  cv::Mat mx(static_cast<int>(px.size()), 1, CV_32FC1), my = mx.clone();
  for (std::size_t i = 0; i < px.size(); ++i) {
    mx.at<float>(static_cast<int>(i)) = static_cast<float>(0.0625 * (px[i].x - 319.5) + 19.5);
    my.at<float>(static_cast<int>(i)) = static_cast<float>(0.0625 * (px[i].y - 199.5) + 12.0);
  }
  cv::Mat sampled;
  cv::remap(grid, sampled, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::Mat rows = sampled.reshape(1, static_cast<int>(px.size())).clone();
  for (int r = 0; r < rows.rows; ++r)
    cv::normalize(rows.row(r), rows.row(r));
  return rows;
}

Decoded decode(const std::vector<float>& scores, const std::vector<float>& descriptors) {
  cv::Mat s = upsampled_scores(scores), m;
  cv::dilate(s, m, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
  std::vector<std::pair<float, cv::Point>> candidates;
  for (int r = 0; r < s.rows; ++r)
    for (int c = 0; c < s.cols; ++c)
      if (s.at<float>(r, c) > 0.01f && s.at<float>(r, c) == m.at<float>(r, c))
        candidates.push_back({s.at<float>(r, c), {c, r}});
  std::sort(candidates.begin(), candidates.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  if (candidates.size() > 320) candidates.resize(320);
  Decoded d;
  std::vector<cv::Point2f> px;
  for (const auto& c : candidates) {
    d.points.push_back(c.second);
    px.emplace_back(c.second);
  }
  if (!px.empty()) d.descriptors = sample_descriptors(descriptors, px);
  return d;
}

// Features on a jittered grid, 48 px apart, so that no two share descriptor cells.
void grid_features(zorvex_sim::Rng& rng, double shift, std::vector<cv::Point2f>& px,
                   std::vector<std::int64_t>& ids) {
  px.clear(), ids.clear();
  std::int64_t id = 1000;
  for (int r = 20; r < 390; r += 48)
    for (int c = 20; c < 630; c += 48, ++id) {
      px.emplace_back(static_cast<float>(c + shift + rng.uniform(-4, 4)),
                      static_cast<float>(r + shift + rng.uniform(-4, 4)));
      ids.push_back(id * 7);
    }
}

TEST(KeypointNetwork, ScorePeakAtEveryFeaturePixel) {
  KeypointNetworkSim net(kImage, kNetwork, 5);
  // Corners and edges of the image, sub-pixel positions, a pair 12 px apart.
  const std::vector<cv::Point2f> px = {
      {0.2f, 0.3f},    {639.6f, 399.7f}, {639.1f, 0.0f},   {0.0f, 399.0f},  {320.5f, 200.5f},
      {101.3f, 57.8f}, {113.3f, 57.8f},  {450.9f, 312.1f}, {17.0f, 383.4f}, {600.25f, 99.75f}};
  std::vector<std::int64_t> ids(px.size());
  for (std::size_t i = 0; i < ids.size(); ++i)
    ids[i] = static_cast<std::int64_t>(i);
  KeypointNetworkSim::Output out;
  net.infer(px, ids, {}, 0, out);
  ASSERT_EQ(out.scores.size(), 320u * 200u);
  const cv::Mat up = upsampled_scores(out.scores);
  for (std::size_t i = 0; i < px.size(); ++i) {
    // The strongest pixel within 4 px (half the node's suppression window) of the feature.
    const cv::Rect window =
        cv::Rect(static_cast<int>(px[i].x) - 4, static_cast<int>(px[i].y) - 4, 9, 9) &
        cv::Rect(0, 0, kImage.width, kImage.height);
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(up(window), nullptr, &best, nullptr, &at);
    at += window.tl();
    EXPECT_GT(best, 0.03) << "feature " << i;
    EXPECT_LE(std::hypot(at.x - px[i].x, at.y - px[i].y), 1.5) << "feature " << i;
  }
  // Far from every feature the map stays under the node's threshold.
  cv::Mat mask(kImage, CV_8UC1, cv::Scalar(255));
  for (const auto& p : px)
    cv::circle(mask, p, 8, cv::Scalar(0), cv::FILLED);
  double background = 0;
  cv::minMaxLoc(up, nullptr, &background, nullptr, nullptr, mask);
  EXPECT_LT(background, 0.01);

  // The node's decoding finds each feature once (the close pair is 12 px apart, outside the
  // suppression window).
  const Decoded d = decode(out.scores, out.descriptors);
  EXPECT_EQ(d.points.size(), px.size());
}

TEST(KeypointNetwork, DescriptorsFollowLandmarksAcrossFrames) {
  KeypointNetworkSim net(kImage, kNetwork, 9);
  zorvex_sim::Rng rng(3);
  std::vector<cv::Point2f> px1, px2;
  std::vector<std::int64_t> ids1, ids2;
  grid_features(rng, 0.0, px1, ids1);
  grid_features(rng, 5.0, px2, ids2);  // every feature moved by about 5 px
  ASSERT_EQ(ids1, ids2);
  KeypointNetworkSim::Output o1, o2;
  net.infer(px1, ids1, {}, 1, o1);
  net.infer(px2, ids2, {}, 2, o2);
  ASSERT_EQ(o1.descriptors.size(), 25u * 40u * kDim);
  // Sampled where the node finds the keypoint (the rounded pixel), not at the exact position.
  auto rounded = [](std::vector<cv::Point2f> p) {
    for (auto& q : p)
      q = cv::Point2f(std::round(q.x), std::round(q.y));
    return p;
  };
  const cv::Mat d1 = sample_descriptors(o1.descriptors, rounded(px1));
  const cv::Mat d2 = sample_descriptors(o2.descriptors, rounded(px2));
  double worst_same = 0, best_other = 10, sum_same = 0;
  for (int i = 0; i < d1.rows; ++i) {
    const double same = cv::norm(d1.row(i), d2.row(i));
    worst_same = std::max(worst_same, same);
    sum_same += same;
    // Close to the landmark's own direction.
    const auto& truth = net.landmark_descriptor(ids1[static_cast<std::size_t>(i)]);
    EXPECT_GT(d1.row(i).dot(cv::Mat(1, kDim, CV_32FC1, const_cast<float*>(truth.data()))), 0.9);
    for (int j = 0; j < d2.rows; ++j)
      if (j != i) best_other = std::min(best_other, cv::norm(d1.row(i), d2.row(j)));
  }
  std::printf(
      "[ figures ] descriptor distance: same landmark mean %.3f, worst %.3f; "
      "other landmarks closest %.3f\n",
      sum_same / d1.rows, worst_same, best_other);
  EXPECT_LT(worst_same, 0.45);
  EXPECT_GT(best_other, 1.0);
  // Deterministic for a seed and frame: a second network reproduces frame 1 exactly.
  KeypointNetworkSim again(kImage, kNetwork, 9);
  KeypointNetworkSim::Output o1b;
  again.infer(px1, ids1, {}, 1, o1b);
  EXPECT_EQ(o1b.descriptors, o1.descriptors);
  EXPECT_EQ(o1b.scores, o1.scores);
}

TEST(KeypointNetwork, GlobalDescriptorUnitAndSmoothInPose) {
  KeypointNetworkSim net(kImage, kNetwork, 4);
  auto global = [&](const Eigen::Vector3d& p, double yaw) {
    zorvex_sim::CameraPose pose;
    pose.p_CinG = p;
    pose.R_CtoG = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    KeypointNetworkSim::Output out;
    net.infer({}, {}, pose, 0, out);
    return cv::Mat(out.global, true);
  };
  const cv::Mat a = global({1, 2, 1.5}, 0.3);
  ASSERT_EQ(a.total(), 4096u);
  EXPECT_NEAR(cv::norm(a), 1.0, 1e-5);
  EXPECT_GT(a.dot(global({1.01, 2, 1.5}, 0.31)), 0.999);  // 1 cm, 0.6 degrees
  EXPECT_LT(a.dot(global({3, 0, 1.5}, 1.9)), 0.95);       // across the room, turned around
}

TEST(KeypointNetwork, RefusesBadSizes) {
  EXPECT_THROW(KeypointNetworkSim(kImage, cv::Size(321, 200), 1), std::invalid_argument);
  EXPECT_THROW(KeypointNetworkSim(cv::Size(0, 400), kNetwork, 1), std::invalid_argument);
  KeypointNetworkSim net(kImage, kNetwork, 1);
  KeypointNetworkSim::Output out;
  EXPECT_THROW(net.infer({{1, 1}}, {}, {}, 0, out), std::invalid_argument);
  // Positions outside the image (or not numbers) leave no trace instead of writing outside.
  net.infer({{-50.f, 10.f}, {NAN, 3.f}, {700.f, 500.f}}, {1, 2, 3}, {}, 0, out);
  EXPECT_TRUE(decode(out.scores, out.descriptors).points.empty());
}

// The node's neural graph: the tracker graph without its tracker, plus resize -> network.
dai::Pipeline neural_pipeline(const std::string& model) {
  dai::Pipeline p = dai_test::tracker_pipeline(false);
  std::shared_ptr<dai::node::StereoDepth> stereo;
  std::shared_ptr<dai::node::Sync> sync;
  for (const auto& n : p.getAllNodes()) {
    if (auto s = std::dynamic_pointer_cast<dai::node::StereoDepth>(n)) stereo = s;
    if (auto s = std::dynamic_pointer_cast<dai::node::Sync>(n)) sync = s;
    if (auto t = std::dynamic_pointer_cast<dai::node::FeatureTracker>(n)) p.remove(t);
  }
  auto manip = p.create<dai::node::ImageManip>();
  manip->setMaxOutputFrameSize(64000);
  manip->initialConfig.setResize(320, 200);
  auto nn = p.create<dai::node::NeuralNetwork>();
  nn->setBlobPath(model);
  nn->setNumInferenceThreads(2);
  nn->setNumNCEPerInferenceThread(1);
  nn->input.setBlocking(false);
  stereo->rectifiedLeft.link(manip->inputImage);
  manip->out.link(nn->input);
  nn->out.link(sync->inputs["feat"]);
  return p;
}

TEST(NetworkOnDevice, GroupsCarryDecodableNetworkOutput) {
  const std::string model = ::testing::TempDir() + "zorvex_keypoint_model.blob";
  {
    const auto bytes = zorvex_dai_sim::write_blob(zorvex_dai_sim::keypoint_model_description());
    std::ofstream(model, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  dai_test::use_devices("board=DM2080,seed=21");
  std::mutex m;
  std::vector<std::shared_ptr<dai::MessageGroup>> groups;
  {
    dai::Device device(neural_pipeline(model), dai::DeviceInfo(""));
    device.getOutputQueue("camera", 5, false)->addCallback([&](std::shared_ptr<dai::ADatatype> g) {
      std::lock_guard<std::mutex> lock(m);
      groups.push_back(std::dynamic_pointer_cast<dai::MessageGroup>(g));
    });
    // A handful of groups (more time on a slow machine, e.g. under sanitizers).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard<std::mutex> lock(m);
      if (groups.size() >= 6 || std::chrono::steady_clock::now() > give_up) break;
    }
    device.close();
  }
  std::remove(model.c_str());
  ASSERT_GE(groups.size(), 6u);

  struct Layer {
    const char* name;
    std::vector<unsigned> dims;
  };
  const Layer layers[] = {{zorvex_dai_sim::kScoreLayer, {1, 200, 320}},
                          {zorvex_dai_sim::kDescriptorLayer, {1, 25, 40, 256}},
                          {zorvex_dai_sim::kGlobalLayer, {1, 4096}}};
  std::vector<Decoded> frames;
  for (const auto& g : groups) {
    ASSERT_NE(g, nullptr);
    const auto nn = g->get<dai::NNData>("feat");
    const auto depth = g->get<dai::ImgFrame>("depth");
    ASSERT_TRUE(nn && depth);
    EXPECT_EQ(nn->getTimestampDevice(), depth->getTimestampDevice());
    EXPECT_EQ(nn->getAllLayerNames().size(), 3u);
    for (const Layer& l : layers) {
      dai::TensorInfo t;
      ASSERT_TRUE(nn->getLayer(l.name, t)) << l.name;
      EXPECT_EQ(t.dataType, dai::TensorInfo::DataType::FP16) << l.name;
      EXPECT_EQ(t.dims, l.dims) << l.name;
      std::size_t n = 1;
      for (unsigned d : l.dims)
        n *= d;
      EXPECT_EQ(nn->getLayerFp16(l.name).size(), n) << l.name;
    }
    EXPECT_NEAR(cv::norm(cv::Mat(nn->getLayerFp16(zorvex_dai_sim::kGlobalLayer))), 1.0, 1e-2);
    frames.push_back(decode(nn->getLayerFp16(zorvex_dai_sim::kScoreLayer),
                            nn->getLayerFp16(zorvex_dai_sim::kDescriptorLayer)));
    EXPECT_GT(frames.back().points.size(), 50u);
  }
  // The scene starts standing still: keypoints matched by descriptor (mutual nearest
  // neighbours, as a cross-checking matcher) between consecutive frames lie at nearly the same
  // pixel, so a descriptor names the same landmark from frame to frame.
  for (std::size_t k = 1; k < frames.size(); ++k) {
    const Decoded &a = frames[k - 1], &b = frames[k];
    const cv::Mat sim = a.descriptors * b.descriptors.t();
    int matches = 0, consistent = 0;
    for (int i = 0; i < sim.rows; ++i) {
      cv::Point j;
      cv::minMaxLoc(sim.row(i), nullptr, nullptr, nullptr, &j);
      cv::Point back;
      cv::minMaxLoc(sim.col(j.x), nullptr, nullptr, nullptr, &back);
      if (back.y != i) continue;
      ++matches;
      consistent += cv::norm(a.points[static_cast<std::size_t>(i)] -
                             b.points[static_cast<std::size_t>(j.x)]) < 5.0;
    }
    EXPECT_GT(matches, static_cast<int>(a.points.size()) / 2);
    EXPECT_GT(consistent, matches * 9 / 10) << "frames " << k - 1 << ", " << k;
  }
}

}  // namespace
