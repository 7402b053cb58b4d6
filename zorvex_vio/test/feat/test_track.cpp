#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "zorvex_vio/feat/cam_radtan.hpp"
#include "zorvex_vio/feat/track_descriptor.hpp"
#include "zorvex_vio/feat/track_klt.hpp"

namespace zorvex_vio {
namespace {

constexpr double kFocal = 450.0, kCx = 320.0, kCy = 200.0, kBaseline = 0.075;
constexpr int kWidth = 640, kHeight = 400;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A rectified stereo pair: both cameras pinhole with the same intrinsics, the right one 7.5 cm
// to the right of the left one (optical frames: x right, y down, z forward).
CameraMap stereo_rig() {
  CameraMap cameras;
  Eigen::MatrixXd calib(8, 1);
  calib << kFocal, kFocal, kCx, kCy, 0, 0, 0, 0;
  for (std::size_t id : {0u, 1u}) {
    auto cam = std::make_shared<CamRadtan>(kWidth, kHeight);
    cam->set_calibration(calib);
    cameras[id] = cam;
  }
  return cameras;
}

// Left-camera pose: p_cam = R_WtoC (p_world - p_CinW).
struct Pose {
  Eigen::Matrix3d R_WtoC = Eigen::Matrix3d::Identity();
  Eigen::Vector3d p_CinW = Eigen::Vector3d::Zero();
};

Pose pose_at(int k) {
  // Mostly vertical motion with a slow yaw: epipolar lines between frames run nearly vertical.
  Pose pose;
  pose.R_WtoC = Eigen::AngleAxisd(0.02 * k, Eigen::Vector3d(0.2, 1.0, 0.1).normalized());
  pose.p_CinW = Eigen::Vector3d(0.03 * k, 0.2 * k, 0.06 * k);
  return pose;
}

// Landmarks in front of the first pose, each with its own descriptor.
struct Scene {
  std::vector<Eigen::Vector3d> landmarks;
  cv::Mat descriptors;  // one unit-norm CV_32F row per landmark

  Scene(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(-4.0, 4.0), uy(-2.0, 4.0), uz(4.0, 12.0);
    // One draw per statement: the order in which a call's arguments are evaluated differs
    // between compilers, and with it the scene. (z first: the order the cases were set up with.)
    for (std::size_t i = 0; i < n; ++i) {
      const double z = uz(rng);
      const double y = uy(rng);
      const double x = ux(rng);
      landmarks.emplace_back(x, y, z);
    }
    descriptors.create(static_cast<int>(n), TrackBase::descriptor_size, CV_32F);
    cv::randn(descriptors, 0.0, 1.0);
    for (int r = 0; r < descriptors.rows; ++r)
      cv::normalize(descriptors.row(r), descriptors.row(r));
  }
};

// A point of a synthetic frame and what it truly is.
struct Truth {
  std::size_t landmark;
  bool outlier = false;  // pixel moved off its true position
};

struct FrameOptions {
  double pixel_noise = 0.2;        // px, on the left pixel
  double descriptor_noise = 0.02;  // per element of a unit-norm descriptor
  std::set<std::size_t> outliers;  // landmarks moved 25 px off their epipolar line
  std::set<std::size_t> hidden;    // landmarks not in this frame
  std::map<std::size_t, float> disparity_override;
  bool shuffle = true;
};

struct SyntheticFrame {
  FeatureData data;
  std::vector<Truth> truth;  // per point
};

SyntheticFrame make_frame(const Scene& scene, int k, const FrameOptions& options,
                          std::mt19937& rng) {
  const Pose pose = pose_at(k);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<std::size_t> order;
  for (std::size_t l = 0; l < scene.landmarks.size(); ++l)
    order.push_back(l);
  if (options.shuffle) std::shuffle(order.begin(), order.end(), rng);

  SyntheticFrame frame;
  frame.data.timestamp = 10.0 + 0.1 * k;
  frame.data.cam_id_left = 0;
  frame.data.cam_id_right = 1;
  std::vector<int> rows;
  for (std::size_t l : order) {
    if (options.hidden.count(l)) continue;
    const Eigen::Vector3d p = pose.R_WtoC * (scene.landmarks[l] - pose.p_CinW);
    if (p.z() < 1.0) continue;
    const double noise_y = options.pixel_noise * noise(rng);
    const double noise_x = options.pixel_noise * noise(rng);
    cv::Point2f uv(static_cast<float>(kFocal * p.x() / p.z() + kCx + noise_x),
                   static_cast<float>(kFocal * p.y() / p.z() + kCy + noise_y));
    if (uv.x < 0 || uv.y < 0 || uv.x > kWidth - 1 || uv.y > kHeight - 1) continue;
    float disparity = static_cast<float>(kFocal * kBaseline / p.z());
    const bool outlier = options.outliers.count(l) > 0;
    if (outlier) {
      // The epipolar lines run nearly vertically here: a horizontal jump leaves the line. The
      // disparity moves with it so that the right-image point jumps too.
      uv.x += uv.x < kWidth / 2 ? 25.f : -25.f;
    }
    auto it = options.disparity_override.find(l);
    if (it != options.disparity_override.end()) disparity = it->second;
    frame.data.points.push_back(uv);
    frame.data.disparities.push_back(disparity);
    frame.data.ids.push_back(static_cast<std::uint32_t>(1000 + l));
    frame.truth.push_back({l, outlier});
    rows.push_back(static_cast<int>(l));
  }
  cv::Mat descriptors(static_cast<int>(rows.size()), TrackBase::descriptor_size, CV_32F);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    cv::Mat row = descriptors.row(static_cast<int>(r));
    cv::randn(row, 0.0, options.descriptor_noise);
    row += scene.descriptors.row(rows[r]);
  }
  frame.data.descriptors = descriptors;
  return frame;
}

// Landmark -> feature id of the points the intake kept from `frame` (found by pixel).
std::map<std::size_t, std::size_t> kept_ids(const TrackBase& intake, const SyntheticFrame& frame) {
  std::map<std::pair<float, float>, std::size_t> landmark_at;
  for (std::size_t k = 0; k < frame.truth.size(); ++k) {
    landmark_at[{frame.data.points[k].x, frame.data.points[k].y}] = frame.truth[k].landmark;
  }
  const FeatureData last = intake.get_last_message();
  const std::vector<std::size_t> ids = intake.get_last_ids();
  EXPECT_EQ(last.points.size(), ids.size());
  std::map<std::size_t, std::size_t> out;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    out[landmark_at.at({last.points[k].x, last.points[k].y})] = ids[k];
  }
  return out;
}

std::unique_ptr<TrackBase> make_intake(bool descriptors) {
  if (descriptors) return std::make_unique<TrackDescriptor>(stereo_rig());
  return std::make_unique<TrackKLT>(stereo_rig());
}

class BothIntakes : public ::testing::TestWithParam<bool> {};

TEST_P(BothIntakes, FirstFrameOnlySeedsIds) {
  Scene scene(40, 1);
  std::mt19937 rng(2);
  const SyntheticFrame frame = make_frame(scene, 0, {}, rng);
  ASSERT_GT(frame.data.points.size(), 25u);
  auto intake = make_intake(GetParam());
  intake->feed_feature(frame.data, 20);
  EXPECT_EQ(intake->get_feature_database()->size(), 0u);
  std::vector<std::size_t> expected(20);
  for (std::size_t k = 0; k < 20; ++k)
    expected[k] = k + 1;
  EXPECT_EQ(intake->get_last_ids(), expected);
  const FeatureData last = intake->get_last_message();
  ASSERT_EQ(last.points.size(), 20u);
  EXPECT_EQ(last.disparities.size(), 20u);
  EXPECT_EQ(last.points[19], frame.data.points[19]);
  if (GetParam()) {
    EXPECT_EQ(last.descriptors.rows, 20);
  }
}

// The second frame continues every consistent track, sends the jumped points to new ids, and
// records right observations exactly for valid new disparities at (x - d, y).
TEST_P(BothIntakes, SecondFrameKeepsConsistentTracksAndRecordsStereo) {
  Scene scene(60, 3);
  std::mt19937 rng(4);
  const SyntheticFrame first = make_frame(scene, 0, {}, rng);
  FrameOptions options;
  options.outliers = {2, 11, 23, 37};
  // Invalid disparities in the new frame, and disparities that put the right pixel outside the
  // right image: left observation only.
  options.disparity_override = {{5, 0.f},    {6, kNaN},  {7, kInf},    {8, -kInf},
                                {9, 1e-40f}, {10, 1e6f}, {12, -700.f}, {13, FLT_MAX}};
  const SyntheticFrame second = make_frame(scene, 1, options, rng);

  auto intake = make_intake(GetParam());
  intake->feed_feature(first.data, 200);
  const auto ids_first = kept_ids(*intake, first);
  intake->feed_feature(second.data, 200);
  const auto ids_second = kept_ids(*intake, second);

  std::set<std::size_t> seen_ids;
  for (const auto& [landmark, id] : ids_second) {
    EXPECT_TRUE(seen_ids.insert(id).second) << "id " << id << " given twice";
    if (!ids_first.count(landmark)) continue;
    if (options.outliers.count(landmark)) {
      EXPECT_NE(id, ids_first.at(landmark)) << "jumped point " << landmark << " kept its track";
    } else {
      EXPECT_EQ(id, ids_first.at(landmark)) << "landmark " << landmark << " lost its track";
    }
  }
  EXPECT_EQ(ids_second.size(), second.data.points.size());

  auto db = intake->get_feature_database();
  EXPECT_EQ(db->size(), second.data.points.size());
  EXPECT_TRUE(db->features_containing(first.data.timestamp).empty());
  const CameraMap cameras = stereo_rig();
  for (std::size_t k = 0; k < second.data.points.size(); ++k) {
    const std::size_t id = ids_second.at(second.truth[k].landmark);
    Feature f;
    ASSERT_TRUE(db->get_feature_clone(id, f));
    const cv::Point2f p = second.data.points[k];
    const float d = second.data.disparities[k];
    ASSERT_EQ(f.measurement_times.at(0), std::vector<double>{second.data.timestamp});
    EXPECT_EQ(f.measurements_raw.at(0)[0], Eigen::Vector2f(p.x, p.y));
    const cv::Point2f n = cameras.at(0)->undistort_point(p);
    EXPECT_EQ(f.measurements_norm.at(0)[0], Eigen::Vector2f(n.x, n.y));
    const bool right_inside = p.x - d >= -0.5f && p.x - d <= kWidth - 0.5f;
    if (std::isnormal(d) && right_inside) {
      ASSERT_EQ(f.measurement_times.at(1), std::vector<double>{second.data.timestamp});
      EXPECT_EQ(f.measurements_raw.at(1)[0], Eigen::Vector2f(p.x - d, p.y));
      const cv::Point2f nr = cameras.at(1)->undistort_point(cv::Point2f(p.x - d, p.y));
      EXPECT_EQ(f.measurements_norm.at(1)[0], Eigen::Vector2f(nr.x, nr.y));
    } else {
      EXPECT_EQ(f.measurement_times.count(1), 0u) << "landmark " << second.truth[k].landmark;
    }
  }
}

// A point whose left pixel jumped along the image row, while its disparity changed by the same
// amount, is still consistent in the right image: it keeps its track through the right check.
TEST_P(BothIntakes, RightImageCheckRescuesATrack) {
  Scene scene(50, 5);
  std::mt19937 rng(6);
  FrameOptions clean;
  clean.pixel_noise = 0.0;
  const SyntheticFrame first = make_frame(scene, 0, clean, rng);
  SyntheticFrame second = make_frame(scene, 1, clean, rng);
  const std::size_t k = 3;
  second.data.points[k].x += 30.f;
  second.data.disparities[k] += 30.f;

  auto intake = make_intake(GetParam());
  intake->feed_feature(first.data, 100);
  const auto ids_first = kept_ids(*intake, first);
  intake->feed_feature(second.data, 100);
  const auto ids_second = kept_ids(*intake, second);
  const std::size_t landmark = second.truth[k].landmark;
  ASSERT_TRUE(ids_first.count(landmark));
  EXPECT_EQ(ids_second.at(landmark), ids_first.at(landmark));
}

// Budgets: associations count against `max_features` whether or not they survive the check;
// with fewer than eight associations nothing is verified and every point competes as new.
TEST(TrackKLT, BudgetAndMinimumAssociations) {
  struct Case {
    std::string name;
    std::size_t shared;  // landmarks in both frames
    std::size_t fresh;   // landmarks only in the second frame
    std::size_t max_features;
    std::size_t kept_tracks;   // ids continued
    std::size_t new_features;  // ids handed out in the second frame
  };
  const Case cases[] = {
      {"budget equals associations", 20, 10, 20, 20, 0}, {"budget leaves room", 20, 10, 25, 20, 5},
      {"budget below associations", 20, 10, 15, 20, 0},  {"too few associations", 5, 10, 12, 0, 7},
      {"eight associations suffice", 8, 4, 20, 8, 4},
  };
  Scene scene(60, 7);
  // Landmarks seen in both frames, in index order.
  std::vector<std::size_t> visible;
  {
    std::mt19937 rng(8);
    FrameOptions all;
    all.shuffle = false;
    const SyntheticFrame a = make_frame(scene, 0, all, rng), b = make_frame(scene, 1, all, rng);
    std::set<std::size_t> in_a;
    for (const Truth& t : a.truth)
      in_a.insert(t.landmark);
    for (const Truth& t : b.truth) {
      if (in_a.count(t.landmark)) visible.push_back(t.landmark);
    }
  }
  for (const Case& c : cases) {
    ASSERT_GE(visible.size(), c.shared + c.fresh);
    std::mt19937 rng(8);
    FrameOptions first_options, second_options;
    for (std::size_t l = 0; l < scene.landmarks.size(); ++l) {
      const auto rank =
          static_cast<std::size_t>(std::find(visible.begin(), visible.end(), l) - visible.begin());
      if (rank >= c.shared) first_options.hidden.insert(l);
      if (rank >= c.shared + c.fresh) second_options.hidden.insert(l);
    }
    const SyntheticFrame first = make_frame(scene, 0, first_options, rng);
    const SyntheticFrame second = make_frame(scene, 1, second_options, rng);
    ASSERT_EQ(first.data.points.size(), c.shared) << c.name;
    ASSERT_EQ(second.data.points.size(), c.shared + c.fresh) << c.name;

    TrackKLT intake(stereo_rig());
    intake.feed_feature(first.data, 100);
    const std::vector<std::size_t> first_ids = intake.get_last_ids();
    intake.feed_feature(second.data, c.max_features);
    std::size_t kept = 0, fresh = 0;
    for (std::size_t id : intake.get_last_ids()) {
      (id <= first_ids.size() ? kept : fresh) += 1;
      if (id > first_ids.size()) {
        EXPECT_GT(id, c.shared) << c.name;
      }
    }
    EXPECT_EQ(kept, c.kept_tracks) << c.name;
    EXPECT_EQ(fresh, c.new_features) << c.name;
    EXPECT_EQ(intake.get_feature_database()->size(), kept + fresh) << c.name;
  }
}

// Several frames: every database feature holds observations of one landmark only, consistent
// tracks survive from frame to frame, and jumped points are cut off.
TEST_P(BothIntakes, TracksFollowLandmarksOverASession) {
  const bool descriptors = GetParam();
  Scene scene(150, 9);
  std::mt19937 rng(10);
  auto intake = make_intake(descriptors);
  std::map<std::size_t, std::size_t> previous;
  std::set<std::size_t> previous_outliers;
  std::size_t continued = 0, correct = 0, outliers = 0, outliers_cut = 0;
  std::map<std::size_t, std::set<std::size_t>> landmarks_of_feature;
  std::uniform_int_distribution<std::size_t> pick(0, scene.landmarks.size() - 1);
  for (int k = 0; k < 8; ++k) {
    FrameOptions options;
    for (int h = 0; h < 10; ++h)
      options.hidden.insert(pick(rng));
    if (k > 0) {
      for (int o = 0; o < 6; ++o)
        options.outliers.insert(pick(rng));
    }
    const SyntheticFrame frame = make_frame(scene, k, options, rng);
    intake->feed_feature(frame.data, 300);
    const auto ids = kept_ids(*intake, frame);
    for (const auto& [landmark, id] : ids) {
      landmarks_of_feature[id].insert(landmark);
      if (!previous.count(landmark)) continue;
      if (options.outliers.count(landmark) || previous_outliers.count(landmark)) {
        // Jumped away in this frame, or back from a jump in the previous one.
        ++outliers;
        outliers_cut += id != previous.at(landmark) ? 1 : 0;
      } else {
        ++continued;
        correct += id == previous.at(landmark) ? 1 : 0;
      }
    }
    previous = ids;
    previous_outliers = options.outliers;
  }
  // Tracker ids never mix landmarks. Descriptor matching can pair two points whose true partners
  // are both missing (mutual nearest neighbours among the leftovers) and the epipolar check
  // lets such a pair through when it happens to lie near the epipolar line: rare, not never.
  std::size_t mixed = 0;
  for (const auto& [id, landmarks] : landmarks_of_feature)
    mixed += landmarks.size() > 1 ? 1 : 0;
  if (descriptors) {
    EXPECT_LE(static_cast<double>(mixed) / landmarks_of_feature.size(), 0.02) << mixed;
  } else {
    EXPECT_EQ(mixed, 0u);
  }
  // RANSAC's best model can leave a few true associations just outside the 3 px band.
  ASSERT_GT(continued, 500u);
  const double continuity = static_cast<double>(correct) / continued;
  EXPECT_GE(continuity, descriptors ? 0.95 : 0.97) << correct << " of " << continued;
  ASSERT_GT(outliers, 20u);
  EXPECT_GE(static_cast<double>(outliers_cut) / outliers, 0.9)
      << outliers_cut << " of " << outliers;
}

INSTANTIATE_TEST_SUITE_P(Intakes, BothIntakes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "TrackDescriptor" : "TrackKLT";
                         });

// Descriptor association alone, with noisier copies of each landmark's descriptor.
TEST(TrackDescriptor, AssociatesNoisyDescriptorCopies) {
  for (double noise : {0.02, 0.04}) {
    Scene scene(200, 11);
    std::mt19937 rng(12);
    TrackDescriptor intake(stereo_rig());
    std::map<std::size_t, std::size_t> previous;
    std::size_t pairs = 0, correct = 0;
    for (int k = 0; k < 5; ++k) {
      FrameOptions options;
      options.descriptor_noise = noise;
      const SyntheticFrame frame = make_frame(scene, k, options, rng);
      intake.feed_feature(frame.data, 400);
      const auto ids = kept_ids(intake, frame);
      for (const auto& [landmark, id] : ids) {
        if (!previous.count(landmark)) continue;
        ++pairs;
        correct += id == previous.at(landmark) ? 1 : 0;
      }
      previous = ids;
    }
    ASSERT_GT(pairs, 300u);
    EXPECT_GE(static_cast<double>(correct) / pairs, 0.95) << "noise " << noise;
  }
}

// Frames the intake cannot use are refused before anything changes, or lose exactly their
// unusable points; the intake keeps working afterwards.
TEST_P(BothIntakes, RefusesBadFrames) {
  const bool descriptors = GetParam();
  enum class Outcome { Refused, PointDropped, Accepted };
  struct Case {
    std::string name;
    std::function<void(FeatureData&)> spoil;
    Outcome outcome;
    bool descriptor_path_only = false;
    bool id_path_only = false;
  };
  const std::vector<Case> cases = {
      {"one disparity short", [](FeatureData& f) { f.disparities.pop_back(); }, Outcome::Refused},
      {"one disparity too many", [](FeatureData& f) { f.disparities.push_back(3.f); },
       Outcome::Refused},
      {"unknown left camera", [](FeatureData& f) { f.cam_id_left = 5; }, Outcome::Refused},
      {"negative left camera", [](FeatureData& f) { f.cam_id_left = -1; }, Outcome::Refused},
      {"unknown right camera with valid disparities", [](FeatureData& f) { f.cam_id_right = 7; },
       Outcome::Refused},
      {"unknown right camera, no valid disparity",
       [](FeatureData& f) {
         f.cam_id_right = 7;
         std::fill(f.disparities.begin(), f.disparities.end(), 0.f);
       },
       Outcome::Accepted},
      {"timestamp not a number", [](FeatureData& f) { f.timestamp = std::nan(""); },
       Outcome::Refused},
      {"tens of thousands of points",
       [](FeatureData& f) {
         const std::size_t n = 50000;
         f.points.resize(n, cv::Point2f(100, 100));
         f.disparities.resize(n, 1.f);
         f.ids.resize(n, 7);
         f.descriptors = cv::Mat::zeros(static_cast<int>(n), 256, CV_32F);
       },
       Outcome::Refused},
      {"pixel not a number", [](FeatureData& f) { f.points[4].x = kNaN; }, Outcome::PointDropped},
      {"pixel infinite", [](FeatureData& f) { f.points[4].y = -kInf; }, Outcome::PointDropped},
      {"right pixel far outside the right image",
       [](FeatureData& f) {
         f.points[4].x = 0.f;
         f.disparities[4] = FLT_MAX;
       },
       Outcome::Accepted},
      // Pixel centres are at integers: the 640 x 400 image covers [-0.5, 639.5] x [-0.5, 399.5].
      {"pixel on the image's corner",
       [](FeatureData& f) {
         f.points[4] = {-0.5f, 399.5f};
       },
       Outcome::Accepted},
      {"pixel right of the image", [](FeatureData& f) { f.points[4].x = 639.6f; },
       Outcome::PointDropped},
      {"pixel above the image", [](FeatureData& f) { f.points[4].y = -0.6f; },
       Outcome::PointDropped},
      {"pixel far outside",
       [](FeatureData& f) {
         f.points[4] = {-FLT_MAX, 1e30f};
       },
       Outcome::PointDropped},
      {"one id short", [](FeatureData& f) { f.ids.pop_back(); }, Outcome::Refused, false, true},
      {"ids missing", [](FeatureData& f) { f.ids.clear(); }, Outcome::Refused, false, true},
      {"one id too many", [](FeatureData& f) { f.ids.push_back(1); }, Outcome::Refused, false,
       true},
      {"one descriptor row short",
       [](FeatureData& f) { f.descriptors = f.descriptors.rowRange(1, f.descriptors.rows); },
       Outcome::Refused, true},
      {"descriptors missing", [](FeatureData& f) { f.descriptors.release(); }, Outcome::Refused,
       true},
      {"descriptors of 128 columns",
       [](FeatureData& f) { f.descriptors = f.descriptors.colRange(0, 128).clone(); },
       Outcome::Refused, true},
      {"descriptors in double precision",
       [](FeatureData& f) { f.descriptors.convertTo(f.descriptors, CV_64F); }, Outcome::Refused,
       true},
      {"descriptors as bytes",
       [](FeatureData& f) { f.descriptors.convertTo(f.descriptors, CV_8U); }, Outcome::Refused,
       true},
      {"descriptors with two channels",
       [](FeatureData& f) {
         f.descriptors = cv::Mat::zeros(static_cast<int>(f.points.size()), 256, CV_32FC2);
       },
       Outcome::Refused, true},
      {"descriptor not a number", [](FeatureData& f) { f.descriptors.at<float>(3, 17) = kNaN; },
       Outcome::Refused, true},
  };

  Scene scene(40, 13);
  for (const Case& c : cases) {
    if ((c.descriptor_path_only && !descriptors) || (c.id_path_only && descriptors)) continue;
    for (bool on_first_frame : {true, false}) {
      SCOPED_TRACE(c.name + (on_first_frame ? " (first frame)" : " (later frame)"));
      std::mt19937 rng(14);
      const SyntheticFrame first = make_frame(scene, 0, {}, rng);
      const SyntheticFrame second = make_frame(scene, 1, {}, rng);
      const SyntheticFrame third = make_frame(scene, 2, {}, rng);
      auto intake = make_intake(descriptors);
      if (!on_first_frame) intake->feed_feature(first.data, 100);
      const auto db_before = intake->get_feature_database()->get_internal_data();
      const std::vector<std::size_t> ids_before = intake->get_last_ids();

      FeatureData bad = (on_first_frame ? first : second).data;
      bad.descriptors = bad.descriptors.clone();  // copies of a FeatureData share the matrix
      c.spoil(bad);
      if (c.outcome == Outcome::Refused) {
        EXPECT_THROW(intake->feed_feature(bad, 100), std::invalid_argument);
        EXPECT_EQ(intake->get_last_ids(), ids_before);
        EXPECT_EQ(intake->get_feature_database()->size(), db_before.size());
        // Nothing half-written: the next good frame is taken as if the bad one never came.
        intake->feed_feature(second.data, 100);
        if (!on_first_frame) {
          EXPECT_EQ(intake->get_feature_database()->size(), second.data.points.size());
        }
        continue;
      }
      ASSERT_NO_THROW(intake->feed_feature(bad, 100));
      const FeatureData kept = intake->get_last_message();
      for (const cv::Point2f& p : kept.points) {
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
      }
      const std::size_t expected = bad.points.size() - (c.outcome == Outcome::PointDropped ? 1 : 0);
      EXPECT_EQ(kept.points.size(), expected);
      for (const auto& [id, f] : intake->get_feature_database()->get_internal_data()) {
        for (const auto& [cam, list] : f->measurements_raw) {
          for (const Eigen::Vector2f& m : list)
            EXPECT_TRUE(m.allFinite()) << "feature " << id;
        }
      }
      EXPECT_NO_THROW(intake->feed_feature(third.data, 100));
    }
  }
}

TEST(TrackBase, UpdateRefusesIncompleteInput) {
  TrackKLT intake(stereo_rig());
  FeatureData frame;
  std::vector<std::size_t> ids;
  EXPECT_THROW(intake.update(frame, ids), std::invalid_argument);
  frame.points.emplace_back(10.f, 10.f);
  EXPECT_THROW(intake.update(frame, ids), std::invalid_argument);
  ids.push_back(3);
  EXPECT_THROW(intake.update(frame, ids), std::invalid_argument);  // no disparity
  frame.disparities.push_back(4.f);
  intake.update(frame, ids);
  Feature f;
  ASSERT_TRUE(intake.get_feature_database()->get_feature_clone(3, f));
  EXPECT_EQ(f.measurements_raw.at(1)[0], Eigen::Vector2f(6.f, 10.f));
}

TEST(TrackBase, EmptyFrameChangesNothing) {
  for (bool descriptors : {false, true}) {
    Scene scene(30, 15);
    std::mt19937 rng(16);
    auto intake = make_intake(descriptors);
    FeatureData empty;
    empty.timestamp = 9.0;
    intake->feed_feature(empty, 100);
    EXPECT_TRUE(intake->get_last_ids().empty());
    intake->feed_feature(make_frame(scene, 0, {}, rng).data, 100);
    intake->feed_feature(make_frame(scene, 1, {}, rng).data, 100);
    const std::size_t size = intake->get_feature_database()->size();
    EXPECT_GT(size, 0u);
    intake->feed_feature(empty, 100);
    EXPECT_EQ(intake->get_feature_database()->size(), size);
    EXPECT_TRUE(intake->get_feature_database()->features_containing(9.0).empty());
  }
}

}  // namespace
}  // namespace zorvex_vio
