// The node's neural graph on a simulated camera, decoded as the node decodes it: keypoints lie
// on the tracks the camera simulates, and descriptors name the same track from frame to frame.
// A feature tracker added to the graph (sync input "trk"), the camera's projection-made one,
// reports those tracks; the simulated network describes exactly the tracks it delivers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <depthai/depthai.hpp>
#include <opencv2/core.hpp>

#include "zorvex_dai_sim/keypoint_network.hpp"
#include "zorvex_perception/board_profile.hpp"
#include "zorvex_perception/camera_infos.hpp"
#include "zorvex_perception/device_graph.hpp"
#include "zorvex_perception/model_file.hpp"
#include "zorvex_perception/utils/network_features.hpp"
#include "zorvex_perception/utils/packed_matrix.hpp"

namespace zp = zorvex_perception;

namespace {

struct Track {
  cv::Point2f position;
  std::uint32_t id;
};

struct DecodedFrame {
  zorvex_vio::FeatureData features;
  rtabmap_msgs::msg::RGBDImage bundle;
  std::vector<Track> tracks;
  cv::Mat depth;  // millimetres
};

/// Index of the track nearest to a pixel, and its distance.
std::pair<int, double> nearest_track(const std::vector<Track>& tracks, cv::Point2f p) {
  int best = -1;
  double best_distance = 1e9;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const double d = cv::norm(tracks[i].position - p);
    if (d < best_distance) best = static_cast<int>(i), best_distance = d;
  }
  return {best, best_distance};
}

class NetworkOnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ =
        ::testing::TempDir() + "zorvex_network_on_device_" + std::to_string(getpid()) + ".blob";
    std::vector<std::uint8_t> bytes =
        zorvex_dai_sim::write_blob(zorvex_dai_sim::keypoint_model_description());
    zp::scramble_model_bytes(bytes);  // stored as the node expects model files
    std::ofstream(model_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    setenv("ZORVEX_SIM_DEVICES", "board=DM2080,seed=33,tracker=projection", 1);
  }
  void TearDown() override { std::remove(model_.c_str()); }

  /// Runs the graph until `count` groups arrived and decodes each of them.
  std::vector<DecodedFrame> run(std::size_t count) {
    const zp::BoardProfile profile = zp::board_profile("DM2080");
    dai::Pipeline pipeline = zp::build_device_graph(profile, model_);
    std::shared_ptr<dai::node::StereoDepth> stereo;
    std::shared_ptr<dai::node::Sync> sync;
    for (const auto& n : pipeline.getAllNodes()) {
      if (auto s = std::dynamic_pointer_cast<dai::node::StereoDepth>(n)) stereo = s;
      if (auto s = std::dynamic_pointer_cast<dai::node::Sync>(n)) sync = s;
    }
    EXPECT_TRUE(stereo && sync);
    if (!stereo || !sync) return {};
    auto tracker = pipeline.create<dai::node::FeatureTracker>();
    stereo->rectifiedLeft.link(tracker->inputImage);
    tracker->outputFeatures.link(sync->inputs["trk"]);

    std::mutex m;
    std::vector<std::shared_ptr<dai::MessageGroup>> groups;
    double disparity_scale = 0.0;
    {
      dai::Device device(pipeline, dai::DeviceInfo(""));
      const zp::CameraInfos infos = zp::make_camera_infos(device.readCalibration(), profile, "oak");
      disparity_scale = -1000.0 * infos.right.p[3];  // fx * B, B in mm over depth in mm
      device.getOutputQueue(zp::kCameraStream, 5, false)
          ->addCallback([&](std::shared_ptr<dai::ADatatype> g) {
            std::lock_guard<std::mutex> lock(m);
            if (groups.size() < count)
              groups.push_back(std::dynamic_pointer_cast<dai::MessageGroup>(g));
          });
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> lock(m);
        if (groups.size() >= count || std::chrono::steady_clock::now() > give_up) break;
      }
      device.close();
    }
    EXPECT_GT(disparity_scale, 0.0);
    std::vector<DecodedFrame> frames;
    for (const auto& g : groups) {
      EXPECT_NE(g, nullptr);
      if (!g) continue;
      const auto depth = g->get<dai::ImgFrame>("depth");
      const auto tracked = g->get<dai::TrackedFeatures>("trk");
      EXPECT_TRUE(depth && tracked);
      if (!depth || !tracked) continue;
      DecodedFrame f;
      f.depth = cv::Mat(static_cast<int>(depth->getHeight()), static_cast<int>(depth->getWidth()),
                        CV_16UC1, depth->getData().data())
                    .clone();
      cv::Mat disparity;
      cv::divide(disparity_scale, f.depth, disparity, CV_32F);
      std::string error;
      EXPECT_TRUE(zp::decode_network_features(g->get<dai::ADatatype>("feat"), disparity,
                                              cv::Size(zp::kStereoWidth, zp::kStereoHeight),
                                              f.features, f.bundle, error))
          << error;
      for (const auto& t : tracked->trackedFeatures)
        f.tracks.push_back({{t.position.x, t.position.y}, t.id});
      frames.push_back(std::move(f));
    }
    return frames;
  }

  std::string model_;
};

TEST_F(NetworkOnDevice, KeypointsLieOnTracksAndDescriptorsFollowThem) {
  const std::vector<DecodedFrame> frames = run(8);
  ASSERT_GE(frames.size(), 8u);
  double sum_same = 0;
  int same_pairs = 0, same_closest = 0;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const DecodedFrame& f = frames[k];
    const std::size_t n = f.features.points.size();
    ASSERT_GT(n, 50u) << "frame " << k;
    ASSERT_LE(n, 320u);
    ASSERT_EQ(f.features.disparities.size(), n);
    ASSERT_EQ(f.features.descriptors.rows, static_cast<int>(n));
    ASSERT_EQ(f.bundle.key_points.size(), n);

    // Every keypoint lies on a track (within 2 px), or, for a few, just outside the 9 x 9
    // suppression window of a strong track (the flank of its peak, still above the threshold,
    // is a maximum once the peak's window is suppressed); none in the empty background.
    int on_track = 0;
    for (const cv::Point2f& p : f.features.points) {
      const double distance = nearest_track(f.tracks, p).second;
      on_track += distance <= 2.0;
      EXPECT_LE(distance, 6.0) << "frame " << k << " keypoint " << p;
    }
    EXPECT_GE(on_track, static_cast<int>(n * 85 / 100)) << "frame " << k;
    int found = 0;
    for (const Track& t : f.tracks) {
      double best = 1e9;
      for (const cv::Point2f& p : f.features.points)
        best = std::min(best, cv::norm(p - t.position));
      found += best <= 2.0;
    }
    EXPECT_GE(found, static_cast<int>(std::min<std::size_t>(f.tracks.size(), 320) * 85 / 100))
        << "frame " << k << ": " << f.tracks.size() << " tracks";

    // Disparities: 0 without depth, otherwise a plausible stereo disparity (0.2 .. 30 m).
    for (std::size_t j = 0; j < n; ++j) {
      const cv::Point p(f.features.points[j]);
      const float d = f.features.disparities[j];
      if (f.depth.at<std::uint16_t>(p) == 0)
        EXPECT_EQ(d, 0.0f);
      else
        EXPECT_TRUE(std::isfinite(d) && d > 0.5f && d < 200.0f) << d;
    }
    // The bundle's pack is the estimator's descriptor matrix.
    cv::Mat unpacked;
    std::string error;
    ASSERT_TRUE(zp::unpack_matrix(f.bundle.descriptors, unpacked, error)) << error;
    EXPECT_EQ(cv::norm(unpacked, f.features.descriptors, cv::NORM_INF), 0.0);

    if (k == 0) continue;
    // Keypoints named by the track they lie on (within 1.5 px), in this and the previous frame.
    auto by_track = [](const DecodedFrame& fr) {
      std::map<std::uint32_t, int> rows;
      for (std::size_t j = 0; j < fr.features.points.size(); ++j) {
        const auto [i, d] = nearest_track(fr.tracks, fr.features.points[j]);
        if (i >= 0 && d <= 1.5)
          rows[fr.tracks[static_cast<std::size_t>(i)].id] = static_cast<int>(j);
      }
      return rows;
    };
    const auto prev = by_track(frames[k - 1]), cur = by_track(f);
    const cv::Mat& a = frames[k - 1].features.descriptors;
    const cv::Mat& b = f.features.descriptors;
    for (const auto& [id, row] : prev) {
      const auto it = cur.find(id);
      if (it == cur.end()) continue;
      const double same = cv::norm(a.row(row), b.row(it->second));
      double other = 1e9;
      for (const auto& [other_id, other_row] : cur)
        if (other_id != id) other = std::min(other, cv::norm(a.row(row), b.row(other_row)));
      sum_same += same;
      ++same_pairs;
      same_closest += same < other;
    }
  }
  ASSERT_GT(same_pairs, 200);
  std::printf(
      "[ figures ] same track across frames: mean descriptor distance %.3f, "
      "closer than every other track in %.1f %% of %d pairs\n",
      sum_same / same_pairs, 100.0 * same_closest / same_pairs, same_pairs);
  EXPECT_LT(sum_same / same_pairs, 0.5);
  EXPECT_GE(same_closest, same_pairs * 95 / 100);
}

}  // namespace
