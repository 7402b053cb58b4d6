// Sessions as zorvex_replay reads them: the stereo pair, the left camera alone, and single
// distorted lenses, written to disk, read back and run through the estimator with the options
// the replay derives from their calibration.

#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "sim_fixture.hpp"
#include "zorvex_sim/session.hpp"
#include "zorvex_sim/simulator.hpp"
#include "zorvex_tools/calibration_error.hpp"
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

/// Runs the estimator with `options` over the session as the replay does (each frame after the
/// IMU reading that follows it) and returns the aligned absolute error of the per-frame
/// estimates. `on_frame` sees the state after each frame once the filter is initialized.
template <typename OnFrame>
ErrorStatistics replay(const zorvex_sim::Session& session,
                       const zorvex_vio::VioManagerOptions& options, bool mono, bool& initialized,
                       OnFrame on_frame) {
  zorvex_vio::VioManager vio(options);
  Trajectory estimate;
  std::size_t next_imu = 0;
  for (const auto& sim_frame : session.frames) {
    zorvex_vio::FeatureData frame = sim_frame.data;
    if (mono) std::fill(frame.disparities.begin(), frame.disparities.end(), 0.0f);
    while (next_imu < session.imu.size() &&
           (next_imu == 0 || session.imu[next_imu - 1].data.timestamp <= frame.timestamp)) {
      EXPECT_TRUE(vio.feed_measurement_imu(session.imu[next_imu++].data));
    }
    EXPECT_TRUE(vio.feed_measurement_feature(frame));
    if (!vio.initialized()) continue;
    const auto state = vio.get_state();
    on_frame(*state);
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
    const ErrorStatistics ate = replay(session, options_for_session(session.calibration, c.mono),
                                       c.mono, initialized, [](const zorvex_vio::State&) {});
    std::printf("%-24s ATE RMSE %.4f m, max %.4f m over %zu frames\n", c.name, ate.rmse, ate.max,
                ate.count);
    EXPECT_TRUE(initialized) << c.name;
    EXPECT_GT(ate.count, 400u) << c.name;
    EXPECT_LT(ate.rmse, c.max_ate) << c.name;
  }
  std::filesystem::remove_all(root);
}

TEST(ReplaySessions, OnlineCalibrationRecoversAWrongCameraImuCalibration) {
  // A unit built within factory tolerances (camera clock a few ms off, IMU mounted off its
  // drawing), and on top a calibration told 1 degree and about a centimetre wrong: with the
  // camera poses and the time offset refined online, the filter finds the rotation and the
  // clock within 30 s of walking, moves the positions toward the truth, and tracks better than
  // with the wrong calibration held fixed.
  ZORVEX_REQUIRE_V1_02();
  struct Case {
    const char* board;
    std::uint64_t seed;
  };
#ifdef ZORVEX_UNDER_ASAN
  const std::vector<Case> cases = {{"DM9098", 3}};  // the sanitizer build checks one board
#else
  const std::vector<Case> cases = {{"DM9098", 3}, {"BC2087", 4}, {"DM2080", 2}};
#endif
  const std::string root = ::testing::TempDir() + "/replay_calibration";
  for (const Case& c : cases) {
    zorvex_sim::SimulationOptions options;
    options.seed = c.seed;
    options.duration = 40.0;
    options.rig.board = zorvex_sim::board_profile(c.board);
    options.draw_unit = true;
    const std::string dir = root + "/" + c.board;
    zorvex_sim::write_session(zorvex_sim::simulate_session(testing::v1_02_scene(), options), dir);
    const zorvex_sim::Session session = zorvex_sim::read_session(dir);
    ASSERT_GT(std::abs(session.truth.rig.unit.time_offset), 1e-3) << c.board;

    zorvex_vio::VioManagerOptions wrong = options_for_session(session.calibration, false);
    const Eigen::Matrix3d tilt =
        Eigen::AngleAxisd(M_PI / 180.0, Eigen::Vector3d(1, 2, -1).normalized()).toRotationMatrix();
    for (auto& [id, e] : wrong.camera_extrinsics) {
      const Eigen::Matrix3d R = zorvex_vio::quat_to_rotation(e.head<4>());
      e.head<4>() = zorvex_vio::rotation_to_quat(tilt * R);
      e.tail<3>() += Eigen::Vector3d(0.006, -0.006, 0.004);
    }
    wrong.init_options.camera_extrinsics = wrong.camera_extrinsics;
    zorvex_vio::VioManagerOptions refined = wrong;
    refined.state_options.estimate_camera_extrinsics = true;
    refined.state_options.estimate_time_offset = true;

    bool initialized = false;
    double first_time = -1.0;
    CalibrationError at_start, at_30s, at_end;
    const ErrorStatistics refined_ate =
        replay(session, refined, false, initialized, [&](const zorvex_vio::State& state) {
          at_end = calibration_error(state, session.truth.rig);
          if (first_time < 0.0) {
            first_time = state.timestamp;
            at_start = at_end;
          }
          if (state.timestamp - first_time <= 30.0) at_30s = at_end;
        });
    ASSERT_TRUE(initialized) << c.board;
    // The held-fixed comparison judges accuracy only; the sanitizer build leaves it out.
    ErrorStatistics fixed_ate;
    fixed_ate.rmse = std::numeric_limits<double>::infinity();
#ifndef ZORVEX_UNDER_ASAN
    bool fixed_initialized = false;
    fixed_ate = replay(session, wrong, false, fixed_initialized, [](const zorvex_vio::State&) {});
#endif
    std::printf(
        "%s seed %llu: rotation %.3f deg, translation %.1f mm, time offset %.2f ms at the start; "
        "%.3f deg, %.1f mm, %.2f ms after 30 s; %.3f deg, %.1f mm, %.2f ms at the end; ATE "
        "refined %.4f m, held fixed %.4f m\n",
        c.board, static_cast<unsigned long long>(c.seed), at_start.rotation_deg,
        1e3 * at_start.translation_m, 1e3 * at_start.time_offset_s, at_30s.rotation_deg,
        1e3 * at_30s.translation_m, 1e3 * at_30s.time_offset_s, at_end.rotation_deg,
        1e3 * at_end.translation_m, 1e3 * at_end.time_offset_s, refined_ate.rmse, fixed_ate.rmse);
    EXPECT_GT(at_start.rotation_deg, 0.8) << c.board;
    EXPECT_LT(at_30s.rotation_deg, 0.1) << c.board;
    EXPECT_LT(at_30s.time_offset_s, 0.0005) << c.board;
    // The position on the IMU is the weakest part: a few millimetres per axis after 30 s.
    EXPECT_LT(at_end.translation_m, at_start.translation_m) << c.board;
    EXPECT_LT(refined_ate.rmse, 0.03) << c.board;
    EXPECT_LT(refined_ate.rmse, fixed_ate.rmse) << c.board;
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace zorvex_tools
