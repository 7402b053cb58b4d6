// Sessions as zorvex_replay reads them: the stereo pair, the left camera alone, and single
// distorted lenses, written to disk, read back and run through the estimator with the options
// the replay derives from their calibration.

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "zorvex_sim/session.hpp"
#include "zorvex_sim/simulator.hpp"
#include "zorvex_tools/session_options.hpp"
#include "zorvex_tools/trajectory_evaluation.hpp"
#include "zorvex_vio/core/vio_manager.hpp"
#include "zorvex_vio/state/state.hpp"

namespace zorvex_tools {
namespace {

struct Case {
  const char* name;
  const char* distortion_model;
  Eigen::Vector4d distortion;
  bool mono;
  double max_ate;  // m, position+yaw aligned
};

/// Runs the estimator over the session as the replay does (each frame after the IMU reading
/// that follows it) and returns the aligned absolute error of the per-frame estimates.
ErrorStatistics replay(const zorvex_sim::Session& session, bool mono, bool& initialized) {
  zorvex_vio::VioManagerOptions options = options_for_session(session.calibration, mono);
  zorvex_vio::VioManager vio(options);
  Trajectory estimate;
  std::size_t next_imu = 0;
  for (const auto& sim_frame : session.frames) {
    zorvex_vio::FeatureData frame = sim_frame.data;
    if (mono) std::fill(frame.disparities.begin(), frame.disparities.end(), 0.0f);
    while (next_imu < session.imu.size() &&
           (next_imu == 0 || session.imu[next_imu - 1].data.timestamp <= frame.timestamp)) {
      vio.feed_measurement_imu(session.imu[next_imu++].data);
    }
    vio.feed_measurement_feature(frame);
    if (!vio.initialized()) continue;
    const auto state = vio.get_state();
    StampedPose pose;
    pose.timestamp = state->timestamp;
    pose.position = state->imu->pos();
    const Eigen::Vector4d q = state->imu->quat();  // JPL q_GtoI = Hamilton body-to-world
    pose.orientation = Eigen::Quaterniond(q(3), q(0), q(1), q(2));
    estimate.push_back(pose);
  }
  initialized = vio.initialized();
  Trajectory reference;
  for (const auto& truth : session.ground_truth) {
    StampedPose pose;
    pose.timestamp = truth.timestamp;
    pose.position = truth.p_IinG;
    pose.orientation =
        Eigen::Quaterniond(truth.q_GtoI(3), truth.q_GtoI(0), truth.q_GtoI(1), truth.q_GtoI(2));
    reference.push_back(pose);
  }
  AssociatedPoses pairs = associate(estimate, reference, 0.003);
  pairs.estimate = apply_alignment(pairs.estimate, align(pairs, Alignment::PosYaw));
  return absolute_error(pairs).position;
}

TEST(ReplaySessions, StereoMonoAndDistortedLensesFollowTheTruth) {
  const Case cases[] = {
      {"stereo pinhole", "none", Eigen::Vector4d::Zero(), false, 0.06},
      {"left camera alone", "none", Eigen::Vector4d::Zero(), true, 0.15},
      {"radial-tangential lens", "radtan", Eigen::Vector4d(-0.28, 0.07, 2e-4, -1e-4), true, 0.15},
      {"equidistant lens", "equidistant", Eigen::Vector4d(0.03, -0.01, 0.002, 0.0), true, 0.15},
  };
  const std::string root = ::testing::TempDir() + "/replay_sessions";
  for (const Case& c : cases) {
    zorvex_sim::SimulationOptions options;
    options.seed = 77;
    options.duration = 30.0;
    options.rig.distortion_model = c.distortion_model;
    options.rig.distortion = c.distortion;
    const std::string dir = root + "/" + c.distortion_model + (c.mono ? "_mono" : "");
    zorvex_sim::write_session(
        zorvex_sim::simulate_session(zorvex_sim::builtin_scene("room_walk", 30.0), options), dir);
    const zorvex_sim::Session session = zorvex_sim::read_session(dir);
    ASSERT_EQ(session.calibration.rig.distortion_model, c.distortion_model) << c.name;

    bool initialized = false;
    const ErrorStatistics ate = replay(session, c.mono, initialized);
    std::printf("%-24s ATE RMSE %.4f m, max %.4f m over %zu frames\n", c.name, ate.rmse, ate.max,
                ate.count);
    EXPECT_TRUE(initialized) << c.name;
    EXPECT_GT(ate.count, 400u) << c.name;
    EXPECT_LT(ate.rmse, c.max_ate) << c.name;
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace zorvex_tools
