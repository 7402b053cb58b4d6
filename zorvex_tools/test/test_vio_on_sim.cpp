// The whole estimator on simulated sessions: static initialization at the still start, then
// MSCKF odometry over a minute of real recorded motion (EuRoC V1_02), judged by the absolute
// trajectory error after position+yaw alignment. A held-out scenario with other motion and
// seeds guards against tuning to one session.
//
// ZORVEX_VIO_SIM_SEEDS=<n> sets the number of V1_02 seeds, one case each (default 5; 1 under
// AddressSanitizer, where one 60 s session takes about a minute of CPU).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session_runner.hpp"
#include "sim_fixture.hpp"
#include "zorvex_tools/session_options.hpp"
#include "zorvex_tools/trajectory_evaluation.hpp"
#include "zorvex_vio/core/vio_manager.hpp"
#include "zorvex_vio/state/state.hpp"

namespace zorvex_tools::testing {
namespace {

#ifdef ZORVEX_UNDER_ASAN
constexpr int kDefaultSeeds = 1;
#else
constexpr int kDefaultSeeds = 5;
#endif

int seed_count() {
  return seed_count_from_environment("ZORVEX_VIO_SIM_SEEDS", kDefaultSeeds);
}

/// The perception node's estimator settings for the session's stereo rig; landmarks off.
zorvex_vio::VioManagerOptions node_options(const zorvex_sim::Calibration& calibration) {
  zorvex_vio::VioManagerOptions options = options_for_session(calibration, false);
  options.state_options.max_slam_landmarks = 0;
  return options;
}

struct RunResult {
  double first_data_time = 0.0;
  double init_frame_time = -1.0;  ///< time of the frame at which the filter initialized
  double init_state_time = -1.0;  ///< time the initial state refers to
  double init_roll_pitch_error_deg = 0.0;
  ErrorStatistics ate_position;       ///< m, position+yaw aligned
  ErrorStatistics ate_rotation;       ///< deg
  double final_position_error = 0.0;  ///< m, after alignment
  double step_mean_ms = 0.0;          ///< wall clock per frame after initialization
  double step_cpu_mean_ms = 0.0;      ///< CPU time of all threads per frame
  double step_p99_ms = 0.0;
  double step_max_ms = 0.0;
  std::size_t poses = 0;
};

/// Replays a session in time order (every IMU reading up to a frame's time before the frame),
/// expects the manager to take every reading and frame, and judges the filter pose after each
/// frame past the initializing one.
RunResult run(const zorvex_sim::Session& session, const zorvex_vio::VioManagerOptions& options) {
  const SessionRun replay = replay_session(options, session);
  EXPECT_EQ(replay.refused_imu, 0u);
  EXPECT_EQ(replay.refused_frames, 0u);
  RunResult r;
  r.first_data_time = replay.first_data_time;
  if (const FrameEstimate* init = replay.initialization()) {
    r.init_frame_time = init->frame_time;
    r.init_state_time = replay.initialized_time;
    r.init_roll_pitch_error_deg =
        tilt_error_deg(init->q_GtoI, truth_at(session.ground_truth, init->state_time).q_GtoI);
  }
  std::vector<double> step_ms;
  double step_cpu_ms = 0.0;
  for (const FrameEstimate& f : replay.frames) {
    if (!f.initialized || f.initialized_here) continue;
    step_ms.push_back(f.wall_ms);
    step_cpu_ms += f.cpu_ms;
  }
  const Trajectory estimate =
      estimated_trajectory(replay, PoseSelection::kAtFrameTimeAfterInitialization);
  r.poses = estimate.size();
  if (estimate.size() < 3) return r;
  const AbsoluteError ate = posyaw_aligned_error(estimate, session.ground_truth).error;
  r.ate_position = ate.position;
  r.ate_rotation = ate.rotation;
  r.final_position_error = ate.position_errors.back();
  double sum = 0.0;
  for (double ms : step_ms) {
    sum += ms;
    r.step_max_ms = std::max(r.step_max_ms, ms);
  }
  r.step_mean_ms = step_ms.empty() ? 0.0 : sum / static_cast<double>(step_ms.size());
  r.step_cpu_mean_ms = step_ms.empty() ? 0.0 : step_cpu_ms / static_cast<double>(step_ms.size());
  std::sort(step_ms.begin(), step_ms.end());
  if (!step_ms.empty()) r.step_p99_ms = step_ms[step_ms.size() * 99 / 100];
  return r;
}

void print(const char* name, std::uint64_t seed, const RunResult& r) {
  std::printf(
      "%-10s seed %3llu: init at +%.2f s (state +%.2f s, tilt error %.3f deg), %zu poses, "
      "ATE RMSE %.3f m (max %.3f m, final %.3f m), rotation RMSE %.2f deg, "
      "filter step mean %.2f ms (CPU %.2f ms) p99 %.1f ms max %.1f ms\n",
      name, static_cast<unsigned long long>(seed), r.init_frame_time - r.first_data_time,
      r.init_state_time - r.first_data_time, r.init_roll_pitch_error_deg, r.poses,
      r.ate_position.rmse, r.ate_position.max, r.final_position_error, r.ate_rotation.rmse,
      r.step_mean_ms, r.step_cpu_mean_ms, r.step_p99_ms, r.step_max_ms);
  std::fflush(stdout);
}

/// The recorded motion of the first minute of V1_02 (plus a second for the curve's end).
const zorvex_sim::Scene& v1_02_minute() {
  static const zorvex_sim::Scene scene =
      zorvex_sim::recorded_scene(v1_02_path(), 0.0, zorvex_sim::PoseFileFormat::kAuto, 60.0);
  return scene;
}

void expect_good_run(const RunResult& r, std::uint64_t seed) {
  EXPECT_GE(r.init_frame_time, 0.0) << "seed " << seed << " never initialized";
  EXPECT_LE(r.init_frame_time - r.first_data_time, 2.5) << "seed " << seed;
  // At rest, accelerometer bias across gravity is indistinguishable from tilt: the simulated
  // bias of about 0.07 m/s^2 allows up to 0.4 degrees.
  EXPECT_LT(r.init_roll_pitch_error_deg, 0.6) << "seed " << seed;
  EXPECT_LE(r.ate_position.rmse, 0.10) << "seed " << seed;
}

/// A minute of V1_02 motion per seed.
class VioOnV1_02 : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(VioOnV1_02, InitializesAtTheStillStartAndTracksWithinTenCentimetres) {
  ZORVEX_REQUIRE_V1_02();
  const std::uint64_t seed = GetParam();
  const zorvex_sim::Session session = simulate(v1_02_minute(), seed, 60.0);
  const RunResult r = run(session, node_options(session.calibration));
  print("V1_02", seed, r);
  expect_good_run(r, seed);
}

INSTANTIATE_TEST_SUITE_P(VioOnSimulatedSessions, VioOnV1_02,
                         ::testing::ValuesIn(seeds(11, 10, seed_count())), SeedName());

TEST(VioOnSimulatedSessions, HeldOutRoomWalkTracksWithinTenCentimetres) {
  const std::uint64_t seed = 404;
  const zorvex_sim::Session session =
      simulate(zorvex_sim::builtin_scene("room_walk", 60.0), seed, 60.0);
  const RunResult r = run(session, node_options(session.calibration));
  print("room_walk", seed, r);
  expect_good_run(r, seed);
}

// Without zero-velocity updates nothing would hold a filter started at standstill, so the
// initializer waits until the platform starts to move (the walk starts after 3.5 s still).
TEST(VioOnSimulatedSessions, WithoutZeroVelocityUpdatesInitializationWaitsForMotion) {
  const std::uint64_t seed = 405;
  const zorvex_sim::Session session =
      simulate(zorvex_sim::builtin_scene("room_walk", 20.0), seed, 20.0);
  zorvex_vio::VioManagerOptions options = node_options(session.calibration);
  options.use_zero_velocity_update = false;
  const RunResult r = run(session, options);
  print("room_walk", seed, r);
  ASSERT_GE(r.init_frame_time, 0.0) << "never initialized";
  EXPECT_GT(r.init_frame_time - r.first_data_time, 3.5);
  EXPECT_LT(r.init_frame_time - r.first_data_time, 5.5);
  // The averaged half window may already hold the first steps, whose accelerations tilt the
  // mean specific force a little.
  EXPECT_LT(r.init_roll_pitch_error_deg, 1.5);
  EXPECT_LE(r.ate_position.rmse, 0.10);
}

}  // namespace
}  // namespace zorvex_tools::testing
