// The simulated camera's feature tracker on rendered images: followed corners stay on the true
// projection of the surface point they started on, ids persist while a corner is followed, and
// the graph's configuration shapes what it delivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include <Eigen/Geometry>

#include "zorvex_dai_sim/corner_tracker.hpp"
#include "zorvex_dai_sim/exposure.hpp"
#include "zorvex_dai_sim/scene_renderer.hpp"
#include "zorvex_dai_sim/track_truth.hpp"
#include "zorvex_sim/room.hpp"

namespace {

using zorvex_dai_sim::CornerTracker;
using zorvex_dai_sim::View;
using Config = dai::RawFeatureTrackerConfig;

/// The perception node's tracker settings.
Config node_config() {
  Config c;
  c.cornerDetector.type = Config::CornerDetector::Type::SHI_THOMASI;
  c.motionEstimator.opticalFlow.pyramidLevels = 4;
  c.motionEstimator.opticalFlow.searchWindowWidth = 9;
  c.motionEstimator.opticalFlow.searchWindowHeight = 9;
  return c;
}

/// A 640 x 400 camera in the default room, 1.5 m up, looking along +x and yawing at
/// `yaw_rate` (rad/s) while it walks sideways at `speed` (m/s).
struct Walk {
  double yaw_rate = 0.0, speed = 0.0;

  View view(double t) const {
    View v;
    v.width = 640, v.height = 400;
    v.fx = v.fy = 400.0, v.cx = 319.5, v.cy = 199.5;
    // Optical axes (x right, y down, z forward) of a camera looking along the world's +x.
    Eigen::Matrix3d level;
    level << 0, 0, 1, -1, 0, 0, 0, -1, 0;
    v.R_CtoG = Eigen::AngleAxisd(yaw_rate * t, Eigen::Vector3d::UnitZ()).toRotationMatrix() * level;
    v.p_CinG = Eigen::Vector3d(-2.0, speed * t, 1.5);
    return v;
  }
  zorvex_dai_sim::CameraMotion motion(const View& v) const {
    zorvex_dai_sim::CameraMotion m;
    m.w_CinC = v.R_CtoG.transpose() * Eigen::Vector3d(0, 0, yaw_rate);
    m.v_CinC = v.R_CtoG.transpose() * Eigen::Vector3d(0, speed, 0);
    return m;
  }
};

struct TrackingRun {
  std::vector<double> errors;       // px, every followed observation
  std::vector<std::size_t> counts;  // corners per frame
  std::set<std::uint32_t> first_ids, last_ids;
  bool whole_pixels = true;
  std::uint32_t max_age = 0;
};

TrackingRun track(const Walk& walk, const Config& config, int frames) {
  const zorvex_dai_sim::SceneRenderer renderer(zorvex_sim::Room::default_room(), 7);
  CornerTracker tracker(config);
  zorvex_dai_sim::TrackTruth truth(renderer);
  TrackingRun run;
  for (int k = 0; k < frames; ++k) {
    const View v = walk.view(0.05 * k);
    const cv::Mat image = zorvex_dai_sim::capture(renderer, v, walk.motion(v),
                                                  zorvex_dai_sim::ExposureOptions{}, 100 + k);
    const auto features = tracker.track(image);
    const auto e = truth.errors(v, features);
    run.errors.insert(run.errors.end(), e.begin(), e.end());
    run.counts.push_back(features.size());
    for (const auto& f : features) {
      (k == 0 ? run.first_ids : run.last_ids).insert(f.id);
      run.whole_pixels = run.whole_pixels && f.position.x == std::round(f.position.x) &&
                         f.position.y == std::round(f.position.y);
      run.max_age = std::max(run.max_age, f.age);
    }
    if (k == 0) run.last_ids.clear();
  }
  return run;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[static_cast<std::size_t>(q * (v.size() - 1))];
}

// Followed corners stay within a pixel of the true projection of their surface point: on a
// still scene through read noise alone, and under slow motion with its blur. A slow pan keeps
// most corners in view, so most ids of the first frame live to the last.
TEST(CornerTracker, FollowsCornersWithinAPixel) {
  struct Case {
    const char* name;
    Walk walk;
  };
  for (const Case& c : {Case{"still", {0.0, 0.0}}, Case{"slow pan", {0.15, 0.15}}}) {
    SCOPED_TRACE(c.name);
    const TrackingRun run = track(c.walk, node_config(), 20);
    ASSERT_GT(run.errors.size(), 2000u);
    EXPECT_LE(quantile(run.errors, 0.5), 0.25);
    EXPECT_LE(quantile(run.errors, 0.99), 1.0);
    EXPECT_LE(quantile(run.errors, 1.0), 2.0);  // no corner slipped to a neighbour
    std::size_t kept = 0;
    for (const auto id : run.first_ids)
      kept += run.last_ids.count(id);
    EXPECT_GE(kept, run.first_ids.size() * 7 / 10);
    std::printf(
        "[ figures ] %s: %zu observations, median %.3f px, 95th pct %.3f px, max %.3f px; "
        "%zu of %zu first-frame ids in the last frame\n",
        c.name, run.errors.size(), quantile(run.errors, 0.5), quantile(run.errors, 0.95),
        quantile(run.errors, 1.0), kept, run.first_ids.size());
  }
}

// The graph's settings as the device reads them: the corner count, the detector, the motion
// estimator (none: every frame starts afresh with corners at whole pixels; hardware: whole-pixel
// positions).
TEST(CornerTracker, FollowsTheGraphsConfiguration) {
  struct Case {
    const char* name;
    void (*configure)(Config&);
    std::size_t max_corners;
    bool ids_persist, whole_pixels;
  };
  const Case cases[] = {
      {"node", [](Config&) {}, 360, true, false},
      {"100 corners", [](Config& c) { c.cornerDetector.numTargetFeatures = 100; }, 120, true,
       false},
      {"Harris", [](Config& c) { c.cornerDetector.type = Config::CornerDetector::Type::HARRIS; },
       360, true, false},
      {"no motion estimator", [](Config& c) { c.motionEstimator.enable = false; }, 360, false,
       true},
      {"hardware motion estimation",
       [](Config& c) {
         c.motionEstimator.type = Config::MotionEstimator::Type::HW_MOTION_ESTIMATION;
       },
       360, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = node_config();
    c.configure(config);
    const TrackingRun run = track(Walk{0.1, 0.0}, config, 6);
    for (const std::size_t n : run.counts) {
      EXPECT_GT(n, c.max_corners / 2);
      EXPECT_LE(n, c.max_corners);
    }
    EXPECT_EQ(run.max_age > 0, c.ids_persist);
    EXPECT_EQ(run.whole_pixels, c.whole_pixels);
  }
}

}  // namespace
