// Initialization of the estimator on a platform that is already moving when the data starts
// (the visual-inertial dynamic initializer), judged against simulator ground truth: time to
// initialize, tilt and velocity of the initial state, then the trajectory error over the seconds
// that follow (the replay stops there).
//
// ZORVEX_DYNAMIC_INIT_SEEDS=<n> sets the number of seeds, one case each (default 5, 1 under
// sanitizers).

#include <algorithm>
#include <cmath>
#include <cstdio>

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
constexpr bool kUnderSanitizers = true;
#else
constexpr int kDefaultSeeds = 5;
constexpr bool kUnderSanitizers = false;
#endif

/// The filter is judged over this long after it initialized: long enough for a wrong initial
/// velocity or tilt to grow into centimetres of drift.
constexpr double kJudgedSecondsAfterInitialization = 10.0;
/// The 3 s the initializer may take, the judged seconds and a margin. Under sanitizers, where
/// the delay is not judged, the initialization may come much later: the whole minute.
constexpr double kSessionSeconds =
    kUnderSanitizers ? 60.0 : 3.0 + kJudgedSecondsAfterInitialization + 2.0;

int seed_count() {
  return seed_count_from_environment("ZORVEX_DYNAMIC_INIT_SEEDS", kDefaultSeeds);
}

/// The perception node's estimator settings for the session's stereo rig.
zorvex_vio::VioManagerOptions node_options(const zorvex_sim::Calibration& calibration) {
  return options_for_session(calibration, false);
}

struct InitRun {
  double init_delay = -1.0;     ///< s from the first data to the frame that initialized
  double tilt_error_deg = 0.0;  ///< roll/pitch error of the initial state
  double velocity_error = 0.0;  ///< m/s, in the IMU frame (yaw-free)
  double attempt_ms = 0.0;      ///< wall time of the call that initialized
  double max_attempt_ms = 0.0;  ///< slowest frame call before initialization
  int attempts = 0;             ///< frame calls before and including the successful one
  double ate_rmse = -1.0;       ///< m, position + yaw aligned, judged span after initialization
  double ate_max = -1.0;
  std::size_t poses = 0;
};

InitRun run(const zorvex_sim::Session& session) {
  ReplaySettings settings;
  settings.seconds_after_initialization = kJudgedSecondsAfterInitialization;
  const SessionRun replay = replay_session(node_options(session.calibration), session, settings);
  InitRun r;
  for (const FrameEstimate& f : replay.frames) {
    if (f.initialized && !f.initialized_here) break;
    ++r.attempts;
    r.max_attempt_ms = std::max(r.max_attempt_ms, f.wall_ms);
  }
  if (const FrameEstimate* init = replay.initialization()) {
    r.init_delay = init->frame_time - replay.first_data_time;
    r.attempt_ms = init->wall_ms;
    // The simulated clocks agree (no camera-IMU offset): the state time is the truth's time.
    const zorvex_sim::GroundTruthSample truth = truth_at(session.ground_truth, init->state_time);
    r.tilt_error_deg = tilt_error_deg(init->q_GtoI, truth.q_GtoI);
    r.velocity_error = (zorvex_vio::quat_to_rotation(init->q_GtoI) * init->v_IinG -
                        zorvex_vio::quat_to_rotation(truth.q_GtoI) * truth.v_IinG)
                           .norm();
  }
  const Trajectory estimate = estimated_trajectory(replay, PoseSelection::kAtFrameTime);
  r.poses = estimate.size();
  if (estimate.size() < 3) return r;
  const AbsoluteError ate = posyaw_aligned_error(estimate, session.ground_truth).error;
  r.ate_rmse = ate.position.rmse;
  r.ate_max = ate.position.max;
  return r;
}

class DynamicInitialization : public ::testing::TestWithParam<std::uint64_t> {};

// A walk that is already under way at the first sample: the standstill initializer can never
// fire, so the dynamic one has to, soon and accurately enough for the filter to keep a
// centimetre-level trajectory afterwards. Under sanitizers the instrumented solver often hits
// its time limit and the attempt is retried on a later frame, so the delay is not judged there.
TEST_P(DynamicInitialization, MovingStartInitializesWithinThreeSeconds) {
  const std::uint64_t seed = GetParam();
  const zorvex_sim::Session session = simulate(
      zorvex_sim::builtin_scene("room_walk_moving", kSessionSeconds), seed, kSessionSeconds);
  const InitRun r = run(session);
  std::printf(
      "room_walk_moving seed %4llu: init at +%.2f s after %d frames (attempt %.1f ms, slowest "
      "frame before %.1f ms), tilt error %.3f deg, velocity error %.3f m/s, %zu poses, ATE "
      "RMSE %.3f m (max %.3f m) over %.0f s after initialization\n",
      static_cast<unsigned long long>(seed), r.init_delay, r.attempts, r.attempt_ms,
      r.max_attempt_ms, r.tilt_error_deg, r.velocity_error, r.poses, r.ate_rmse, r.ate_max,
      kJudgedSecondsAfterInitialization);
  ASSERT_GE(r.init_delay, 0.0) << "never initialized";
  if (!kUnderSanitizers) {
    EXPECT_LE(r.init_delay, 3.0);
  }
  EXPECT_LE(r.tilt_error_deg, 1.0);
  EXPECT_LE(r.velocity_error, 0.1);
  ASSERT_GE(r.ate_rmse, 0.0) << "too few poses after initialization";
  EXPECT_LE(r.ate_rmse, 0.05);
}

// ZORVEX_DYNAMIC_INIT_SEEDS=20 gives the statistics: one case of 20 may miss.
INSTANTIATE_TEST_SUITE_P(DynamicInitializationOnSimulatedSessions, DynamicInitialization,
                         ::testing::ValuesIn(seeds(1000, 7, seed_count())), SeedName());

}  // namespace
}  // namespace zorvex_tools::testing
