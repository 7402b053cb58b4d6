// The whole estimator on simulated sessions: static initialization at the still start, then
// MSCKF odometry over a minute of real recorded motion (EuRoC V1_02), judged by the absolute
// trajectory error after position+yaw alignment. A held-out scenario with other motion and
// seeds guards against tuning to one session.
//
// ZORVEX_VIO_SIM_SEEDS=<n> sets the number of V1_02 seeds (default 5; 1 under AddressSanitizer,
// where one 60 s session takes about a minute of CPU).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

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

/// Ground truth at time t, interpolated between the readings around it.
StampedPose truth_at(const std::vector<zorvex_sim::GroundTruthSample>& truth, double t) {
  auto it = std::lower_bound(
      truth.begin(), truth.end(), t,
      [](const zorvex_sim::GroundTruthSample& s, double time) { return s.timestamp < time; });
  if (it == truth.begin()) it = truth.begin() + 1;
  if (it == truth.end()) it = truth.end() - 1;
  const auto& a = *(it - 1);
  const auto& b = *it;
  const double s = std::clamp((t - a.timestamp) / (b.timestamp - a.timestamp), 0.0, 1.0);
  // The JPL q_GtoI numbers (x, y, z, w) are the Hamilton quaternion of R_ItoG.
  const Eigen::Quaterniond qa(a.q_GtoI(3), a.q_GtoI(0), a.q_GtoI(1), a.q_GtoI(2));
  const Eigen::Quaterniond qb(b.q_GtoI(3), b.q_GtoI(0), b.q_GtoI(1), b.q_GtoI(2));
  StampedPose pose;
  pose.timestamp = t;
  pose.position = (1.0 - s) * a.p_IinG + s * b.p_IinG;
  pose.orientation = qa.slerp(s, qb);
  return pose;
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

/// CPU time of the whole process (all threads), milliseconds.
double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return 1e3 * static_cast<double>(ts.tv_sec) + 1e-6 * static_cast<double>(ts.tv_nsec);
}

/// Tilt (roll and pitch) error in degrees: angle between the true and estimated global
/// vertical seen from the IMU.
double tilt_error_deg(const Eigen::Vector4d& q_est, const Eigen::Vector4d& q_true) {
  const Eigen::Vector3d up_est = zorvex_vio::quat_to_rotation(q_est).col(2);
  const Eigen::Vector3d up_true = zorvex_vio::quat_to_rotation(q_true).col(2);
  return std::acos(std::clamp(up_est.dot(up_true), -1.0, 1.0)) * 180.0 / M_PI;
}

/// Replays a session in time order (every IMU reading up to a frame's time before the frame)
/// and collects the filter pose after each frame.
RunResult run(const zorvex_sim::Session& session, const zorvex_vio::VioManagerOptions& options) {
  zorvex_vio::VioManager vio(options);
  RunResult r;
  r.first_data_time =
      std::min(session.imu.front().data.timestamp, session.frames.front().data.timestamp);
  Trajectory estimate;
  Trajectory reference;
  std::vector<double> step_ms;
  double step_cpu_ms = 0.0;
  std::size_t next_imu = 0;
  for (const zorvex_sim::SimFrame& frame : session.frames) {
    const double t = frame.data.timestamp;
    while (next_imu < session.imu.size() && session.imu[next_imu].data.timestamp <= t) {
      EXPECT_TRUE(vio.feed_measurement_imu(session.imu[next_imu++].data));
    }
    const bool was_initialized = vio.initialized();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_ms();
    EXPECT_TRUE(vio.feed_measurement_feature(frame.data));
    const double cpu_ms = process_cpu_ms() - cpu_start;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!vio.initialized()) continue;
    const std::shared_ptr<zorvex_vio::State> state = vio.get_state();
    if (!was_initialized) {
      r.init_frame_time = t;
      r.init_state_time = vio.initialized_time();
      r.init_roll_pitch_error_deg =
          tilt_error_deg(state->imu->quat(),
                         truth_at(session.ground_truth, state->timestamp).orientation.coeffs());
      continue;
    }
    step_ms.push_back(ms);
    step_cpu_ms += cpu_ms;
    if (state->timestamp != t) continue;
    const Eigen::Vector4d q = state->imu->quat();
    StampedPose pose;
    pose.timestamp = t;
    pose.position = state->imu->pos();
    pose.orientation = Eigen::Quaterniond(q(3), q(0), q(1), q(2));
    estimate.push_back(pose);
    reference.push_back(truth_at(session.ground_truth, t));
  }
  r.poses = estimate.size();
  if (estimate.size() < 3) return r;
  const AssociatedPoses associated = associate(estimate, reference, 1e-6);
  const AlignmentTransform transform = align(associated, Alignment::PosYaw);
  const AssociatedPoses aligned{apply_alignment(associated.estimate, transform),
                                associated.reference};
  const AbsoluteError ate = absolute_error(aligned);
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

zorvex_sim::Session simulate(const zorvex_sim::Scene& scene, std::uint64_t seed, double duration) {
  zorvex_sim::SimulationOptions options;
  options.seed = seed;
  options.duration = duration;
  return zorvex_sim::simulate_session(scene, options);
}

void expect_good_run(const RunResult& r, std::uint64_t seed) {
  EXPECT_GE(r.init_frame_time, 0.0) << "seed " << seed << " never initialized";
  EXPECT_LE(r.init_frame_time - r.first_data_time, 2.5) << "seed " << seed;
  // At rest, accelerometer bias across gravity is indistinguishable from tilt: the simulated
  // bias of about 0.07 m/s^2 allows up to 0.4 degrees.
  EXPECT_LT(r.init_roll_pitch_error_deg, 0.6) << "seed " << seed;
  EXPECT_LE(r.ate_position.rmse, 0.10) << "seed " << seed;
}

TEST(VioOnSimulatedSessions, V1_02MotionInitializesAtTheStillStartAndTracksWithinTenCentimetres) {
  ZORVEX_REQUIRE_V1_02();
  const int seeds = seed_count();
  double worst = 0.0;
  double sum = 0.0;
  for (int k = 0; k < seeds; ++k) {
    const std::uint64_t seed = 11 + 10 * static_cast<std::uint64_t>(k);
    const zorvex_sim::Session session = simulate(v1_02_minute(), seed, 60.0);
    const RunResult r = run(session, node_options(session.calibration));
    print("V1_02", seed, r);
    expect_good_run(r, seed);
    worst = std::max(worst, r.ate_position.rmse);
    sum += r.ate_position.rmse;
  }
  std::printf("V1_02 over %d seeds: mean ATE RMSE %.3f m, worst %.3f m\n", seeds, sum / seeds,
              worst);
}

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
