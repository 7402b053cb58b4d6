// The track intakes on simulated sessions: do the database's features follow the simulated
// tracks, and are stereo observations recorded exactly where the camera measured a disparity?

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "sim_fixture.hpp"
#include "zorvex_vio/feat/cam_radtan.hpp"
#include "zorvex_vio/feat/feature_database.hpp"
#include "zorvex_vio/feat/track_descriptor.hpp"
#include "zorvex_vio/feat/track_klt.hpp"

namespace zorvex_tools::testing {
namespace {

constexpr std::size_t kMaxFeatures = 240;

zorvex_vio::CameraMap cameras_of(const zorvex_sim::StereoRig& rig) {
  zorvex_vio::CameraMap cameras;
  Eigen::VectorXd intrinsics(8);
  intrinsics << rig.fx, rig.fy, rig.cx, rig.cy, 0, 0, 0, 0;
  for (std::size_t id : {0u, 1u}) {
    auto camera = std::make_shared<zorvex_vio::CamRadtan>(rig.width, rig.height);
    camera->set_calibration(intrinsics);
    cameras[id] = camera;
  }
  return cameras;
}

/// Which simulated point a recorded left observation came from.
struct PointRef {
  const zorvex_sim::SimFrame* frame = nullptr;
  std::size_t index = 0;
};

class TrackIntakeOnSim : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zorvex_sim::SimulationOptions options;
    options.seed = 7;
    options.duration = 20.0;
    // Frame-to-frame tracker noise: with 1 px per frame and axis about half of the long tracks
    // get cut somewhere by the 3 px epipolar test (a cut track continues as a new feature).
    options.tracks.pixel_noise = 0.5;
    // Outliers that slide by a few pixels per frame (as a corner on an occluding edge does):
    // the two-view check can see the part of the slide across the epipolar line only.
    options.tracks.outlier_drift = 4.0;
    session_ = new zorvex_sim::Session(
        zorvex_sim::simulate_session(zorvex_sim::builtin_scene("room_walk", 20.0), options));
  }
  static void TearDownTestSuite() { delete session_; }

  /// The simulated point behind a recorded left observation (time and exact float pixel).
  static PointRef find_point(double timestamp, const Eigen::Vector2f& pixel) {
    for (const auto& frame : session_->frames) {
      if (frame.data.timestamp != timestamp) continue;
      for (std::size_t i = 0; i < frame.data.points.size(); ++i) {
        if (frame.data.points[i].x == pixel.x() && frame.data.points[i].y == pixel.y()) {
          return {&frame, i};
        }
      }
    }
    return {};
  }

  static std::vector<std::shared_ptr<zorvex_vio::Feature>> all_features(
      zorvex_vio::TrackBase& intake) {
    return intake.get_feature_database()->features_containing_older(1e18);
  }

  static zorvex_sim::Session* session_;
};

zorvex_sim::Session* TrackIntakeOnSim::session_ = nullptr;

/// Recorded left observations grouped by simulated track id, and the stereo check.
struct Recording {
  std::map<std::uint32_t, std::set<std::size_t>> features_of_track;
  std::map<std::uint32_t, std::size_t> recorded_of_track;
  std::size_t mixed_features = 0;  ///< database features holding several simulated tracks
  std::size_t unknown_points = 0;  ///< recorded pixels that no simulated point has
  std::size_t right_mismatches = 0;
  std::size_t recorded = 0;
};

TEST_F(TrackIntakeOnSim, TrackerIdsKeepSimulatedTracksIntact) {
  zorvex_vio::TrackKLT intake(cameras_of(session_->calibration.rig));
  std::map<std::uint32_t, std::size_t> track_lengths;  // simulated id -> observations
  std::set<std::uint32_t> outlier_ids;
  std::size_t observations = 0;
  for (const auto& frame : session_->frames) {
    intake.feed_feature(frame.data, kMaxFeatures);
    for (std::size_t i = 0; i < frame.data.ids.size(); ++i) {
      ++track_lengths[frame.data.ids[i]];
      if (frame.outlier[i]) outlier_ids.insert(frame.data.ids[i]);
      ++observations;
    }
  }

  Recording r;
  for (const auto& feature : all_features(intake)) {
    const auto& left_times = feature->measurement_times.at(0);
    const auto& left_pixels = feature->measurements_raw.at(0);
    std::set<std::uint32_t> origins;
    for (std::size_t k = 0; k < left_times.size(); ++k) {
      const PointRef ref = find_point(left_times[k], left_pixels[k]);
      if (!ref.frame) {
        ++r.unknown_points;
        continue;
      }
      const std::uint32_t track = ref.frame->data.ids[ref.index];
      origins.insert(track);
      r.features_of_track[track].insert(feature->id);
      ++r.recorded_of_track[track];
      ++r.recorded;

      // A right observation exists exactly when the disparity is valid and (x - d, y) lies in
      // the right image (a near point at the left border is outside it).
      const float d = ref.frame->data.disparities[ref.index];
      const auto right = feature->measurement_times.find(1);
      std::size_t found = 0;
      Eigen::Vector2f right_pixel;
      if (right != feature->measurement_times.end()) {
        for (std::size_t j = 0; j < right->second.size(); ++j) {
          if (right->second[j] == left_times[k]) {
            ++found;
            right_pixel = feature->measurements_raw.at(1)[j];
          }
        }
      }
      const bool expected = zorvex_vio::has_right_observation(d) && left_pixels[k].x() - d >= -0.5f;
      if (found != (expected ? 1u : 0u) ||
          (expected &&
           (right_pixel.x() != left_pixels[k].x() - d || right_pixel.y() != left_pixels[k].y()))) {
        ++r.right_mismatches;
      }
    }
    if (origins.size() > 1) ++r.mixed_features;
  }

  // Inlier tracks: recorded whole, as one database feature.
  std::size_t inlier_tracks = 0;
  std::size_t intact = 0;
  // An association kept is a pair of consecutive observations of a track in one feature.
  std::size_t outlier_links = 0;
  std::size_t outlier_links_kept = 0;
  for (const auto& [track, length] : track_lengths) {
    if (outlier_ids.count(track)) {
      outlier_links += length - 1;
      outlier_links_kept += r.recorded_of_track[track] - r.features_of_track[track].size();
      continue;
    }
    ++inlier_tracks;
    if (r.features_of_track[track].size() == 1 && r.recorded_of_track[track] == length) ++intact;
  }
  const double intact_share = static_cast<double>(intact) / inlier_tracks;
  const double outlier_share = static_cast<double>(outlier_links_kept) / outlier_links;
  std::printf(
      "%zu frames, %zu observations, %zu recorded; inlier tracks intact: %zu / %zu "
      "(%.1f %%); outlier associations kept: %zu / %zu (%.1f %%); stereo "
      "mismatches %zu\n",
      session_->frames.size(), observations, r.recorded, intact, inlier_tracks,
      100.0 * intact_share, outlier_links_kept, outlier_links, 100.0 * outlier_share,
      r.right_mismatches);
  EXPECT_EQ(r.mixed_features, 0u);
  EXPECT_EQ(r.unknown_points, 0u);
  EXPECT_EQ(r.right_mismatches, 0u);
  // Rejected outliers re-enter as new features and take budget from genuinely new tracks, so
  // some inlier tracks lose their first observation.
  EXPECT_GT(intact_share, 0.8);
  EXPECT_LT(outlier_share, 0.8);
}

/// A unit descriptor per landmark, observed with noise: what a learned descriptor of a
/// distinctive corner looks like from frame to frame.
class DescriptorSource {
 public:
  explicit DescriptorSource(double noise) : noise_(noise) {}

  cv::Mat describe(const zorvex_sim::SimFrame& frame) {
    cv::Mat descriptors(static_cast<int>(frame.landmark_ids.size()), 256, CV_32F);
    for (int i = 0; i < descriptors.rows; ++i) {
      const Eigen::VectorXf& base = base_of(frame.landmark_ids[static_cast<std::size_t>(i)]);
      Eigen::VectorXf d(256);
      for (int k = 0; k < 256; ++k)
        d(k) = base(k) + static_cast<float>(noise_ * gauss_(rng_));
      d.normalize();
      for (int k = 0; k < 256; ++k)
        descriptors.at<float>(i, k) = d(k);
    }
    return descriptors;
  }

 private:
  const Eigen::VectorXf& base_of(std::int64_t landmark) {
    auto it = bases_.find(landmark);
    if (it == bases_.end()) {
      Eigen::VectorXf b(256);
      for (int k = 0; k < 256; ++k)
        b(k) = static_cast<float>(gauss_(rng_));
      it = bases_.emplace(landmark, b.normalized()).first;
    }
    return it->second;
  }

  double noise_;
  std::mt19937 rng_{11};
  std::normal_distribution<double> gauss_{0.0, 1.0};
  std::map<std::int64_t, Eigen::VectorXf> bases_;
};

TEST_F(TrackIntakeOnSim, DescriptorMatchingAssociatesNoisyCopies) {
  zorvex_vio::TrackDescriptor intake(cameras_of(session_->calibration.rig));
  // Per-element noise of 0.03 on unit 256-vectors: about 0.5 of the descriptor's length.
  DescriptorSource source(0.03);
  for (const auto& frame : session_->frames) {
    zorvex_vio::FeatureData data = frame.data;
    data.ids.clear();
    data.descriptors = source.describe(frame);
    intake.feed_feature(data, kMaxFeatures);
  }

  // Every consecutive pair of observations of one database feature is an association; it is
  // right when both observations come from the same landmark.
  std::size_t links = 0;
  std::size_t correct = 0;
  for (const auto& feature : all_features(intake)) {
    const auto& times = feature->measurement_times.at(0);
    const auto& pixels = feature->measurements_raw.at(0);
    std::int64_t previous = -2;
    for (std::size_t k = 0; k < times.size(); ++k) {
      const PointRef ref = find_point(times[k], pixels[k]);
      ASSERT_TRUE(ref.frame);
      const std::int64_t landmark = ref.frame->landmark_ids[ref.index];
      if (k > 0) {
        ++links;
        if (landmark == previous) ++correct;
      }
      previous = landmark;
    }
  }
  const double share = static_cast<double>(correct) / links;
  std::printf("descriptor associations: %zu of %zu correct (%.2f %%)\n", correct, links,
              100.0 * share);
  EXPECT_GT(links, 1000u);
  EXPECT_GE(share, 0.95);
}

}  // namespace
}  // namespace zorvex_tools::testing
