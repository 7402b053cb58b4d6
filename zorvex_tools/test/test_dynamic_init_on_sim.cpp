// Initialization of the estimator on a platform that is already moving when the data starts
// (the visual-inertial dynamic initializer), judged against simulator ground truth: time to
// initialize, tilt and velocity of the initial state, then the whole session's trajectory error.
//
// ZORVEX_DYNAMIC_INIT_SEEDS=<n> sets the number of seeds (default 20, 2 under sanitizers).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

// A few seeds in CI; ZORVEX_DYNAMIC_INIT_SEEDS=20 gives the statistics (one of 20 may miss).
#ifdef ZORVEX_UNDER_ASAN
constexpr int kDefaultSeeds = 1;
constexpr bool kUnderSanitizers = true;
#else
constexpr int kDefaultSeeds = 5;
constexpr bool kUnderSanitizers = false;
#endif
constexpr double kSessionSeconds = 60.0;

int seed_count() {
  return seed_count_from_environment("ZORVEX_DYNAMIC_INIT_SEEDS", kDefaultSeeds);
}

/// The perception node's estimator settings for the session's stereo rig.
zorvex_vio::VioManagerOptions node_options(const zorvex_sim::Calibration& calibration) {
  return options_for_session(calibration, false);
}

/// Ground truth at time t (IMU clock), interpolated between the two readings around it:
/// camera times fall between IMU readings, and at walking pace the nearest reading's velocity
/// is already millimetres per second off. Position and velocity linearly, orientation along
/// the geodesic.
zorvex_sim::GroundTruthSample truth_at(const std::vector<zorvex_sim::GroundTruthSample>& truth,
                                       double t) {
  auto it = std::lower_bound(
      truth.begin(), truth.end(), t,
      [](const zorvex_sim::GroundTruthSample& s, double time) { return s.timestamp < time; });
  if (it == truth.end()) return truth.back();
  if (it == truth.begin() || it->timestamp == t) return *it;
  const zorvex_sim::GroundTruthSample& a = *(it - 1);
  const zorvex_sim::GroundTruthSample& b = *it;
  const double u = (t - a.timestamp) / (b.timestamp - a.timestamp);
  zorvex_sim::GroundTruthSample s = a;
  s.timestamp = t;
  // JPL q_GtoI: R_GtoI(t) = exp(u log(R_b R_a^T)) R_a.
  const Eigen::Matrix3d R_a = zorvex_vio::quat_to_rotation(a.q_GtoI);
  const Eigen::Matrix3d R_b = zorvex_vio::quat_to_rotation(b.q_GtoI);
  s.q_GtoI = zorvex_vio::rotation_to_quat(
      zorvex_vio::so3_exp(u * zorvex_vio::so3_log(R_b * R_a.transpose())) * R_a);
  s.p_IinG = (1.0 - u) * a.p_IinG + u * b.p_IinG;
  s.v_IinG = (1.0 - u) * a.v_IinG + u * b.v_IinG;
  return s;
}

StampedPose truth_pose(const std::vector<zorvex_sim::GroundTruthSample>& truth, double t) {
  const zorvex_sim::GroundTruthSample s = truth_at(truth, t);
  StampedPose pose;
  pose.timestamp = t;
  pose.position = s.p_IinG;
  // The JPL q_GtoI numbers (x, y, z, w) are the Hamilton quaternion of R_ItoG.
  pose.orientation = Eigen::Quaterniond(s.q_GtoI(3), s.q_GtoI(0), s.q_GtoI(1), s.q_GtoI(2));
  return pose;
}

struct InitRun {
  double init_delay = -1.0;     ///< s from the first data to the frame that initialized
  double tilt_error_deg = 0.0;  ///< roll/pitch error of the initial state
  double velocity_error = 0.0;  ///< m/s, in the IMU frame (yaw-free)
  double attempt_ms = 0.0;      ///< wall time of the call that initialized
  double max_attempt_ms = 0.0;  ///< slowest frame call before initialization
  int attempts = 0;             ///< frame calls before and including the successful one
  double ate_rmse = -1.0;       ///< m, position + yaw aligned, whole session
  double ate_max = -1.0;
  std::size_t poses = 0;
};

InitRun run(const zorvex_sim::Session& session) {
  zorvex_vio::VioManager vio(node_options(session.calibration));
  InitRun r;
  const double first_time =
      std::min(session.imu.front().data.timestamp, session.frames.front().data.timestamp);
  Trajectory estimate;
  Trajectory reference;
  std::size_t next_imu = 0;
  for (const zorvex_sim::SimFrame& frame : session.frames) {
    const double t = frame.data.timestamp;
    while (next_imu < session.imu.size() && session.imu[next_imu].data.timestamp <= t)
      EXPECT_TRUE(vio.feed_measurement_imu(session.imu[next_imu++].data));
    const bool was_initialized = vio.initialized();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(vio.feed_measurement_feature(frame.data));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!was_initialized) {
      ++r.attempts;
      r.max_attempt_ms = std::max(r.max_attempt_ms, ms);
    }
    if (!vio.initialized()) continue;
    const std::shared_ptr<zorvex_vio::State> state = vio.get_state();
    if (!was_initialized) {
      r.init_delay = t - first_time;
      r.attempt_ms = ms;
      // The simulated clocks agree (no camera-IMU offset): the state time is the truth's time.
      const zorvex_sim::GroundTruthSample truth = truth_at(session.ground_truth, state->timestamp);
      const Eigen::Matrix3d R_est = state->imu->rotation();
      const Eigen::Matrix3d R_true = zorvex_vio::quat_to_rotation(truth.q_GtoI);
      r.tilt_error_deg =
          std::acos(std::clamp(R_est.col(2).dot(R_true.col(2)), -1.0, 1.0)) * 180.0 / M_PI;
      r.velocity_error = (R_est * state->imu->vel() - R_true * truth.v_IinG).norm();
    }
    if (state->timestamp != t) continue;
    const Eigen::Vector4d q = state->imu->quat();
    StampedPose pose;
    pose.timestamp = t;
    pose.position = state->imu->pos();
    pose.orientation = Eigen::Quaterniond(q(3), q(0), q(1), q(2));
    estimate.push_back(pose);
    reference.push_back(truth_pose(session.ground_truth, t));
  }
  r.poses = estimate.size();
  if (estimate.size() < 3) return r;
  const AssociatedPoses associated = associate(estimate, reference, 1e-6);
  const AlignmentTransform transform = align(associated, Alignment::PosYaw);
  const AbsoluteError ate =
      absolute_error({apply_alignment(associated.estimate, transform), associated.reference});
  r.ate_rmse = ate.position.rmse;
  r.ate_max = ate.position.max;
  return r;
}

/// All four targets of one session at once. Under sanitizers the instrumented solver often hits
/// its time limit and the attempt is retried on a later frame, so the delay is not judged there.
bool meets_targets(const InitRun& r) {
  const bool in_time = r.init_delay >= 0.0 && (kUnderSanitizers || r.init_delay <= 3.0);
  return in_time && r.tilt_error_deg <= 1.0 && r.velocity_error <= 0.1 && r.ate_rmse >= 0.0 &&
         r.ate_rmse <= 0.05;
}

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t k =
      std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())));
  return values[k];
}

// A walk that is already under way at the first sample: the standstill initializer can never
// fire, so the dynamic one has to, soon and accurately enough for the filter to keep a
// centimetre-level trajectory for the rest of the minute.
TEST(DynamicInitializationOnSimulatedSessions, MovingStartInitializesWithinThreeSeconds) {
  const int seeds = seed_count();
  int good = 0;
  std::vector<double> delays, tilts, velocities, ates, attempt_ms;
  for (int k = 0; k < seeds; ++k) {
    const std::uint64_t seed = 1000 + 7 * static_cast<std::uint64_t>(k);
    zorvex_sim::SimulationOptions sim;
    sim.seed = seed;
    sim.duration = kSessionSeconds;
    const zorvex_sim::Session session = zorvex_sim::simulate_session(
        zorvex_sim::builtin_scene("room_walk_moving", kSessionSeconds), sim);
    const InitRun r = run(session);
    std::printf(
        "room_walk_moving seed %4llu: init at +%.2f s after %d frames (attempt %.1f ms, slowest "
        "frame before %.1f ms), tilt error %.3f deg, velocity error %.3f m/s, %zu poses, ATE "
        "RMSE %.3f m (max %.3f m)\n",
        static_cast<unsigned long long>(seed), r.init_delay, r.attempts, r.attempt_ms,
        r.max_attempt_ms, r.tilt_error_deg, r.velocity_error, r.poses, r.ate_rmse, r.ate_max);
    std::fflush(stdout);
    if (meets_targets(r)) ++good;
    if (r.init_delay >= 0.0) {
      delays.push_back(r.init_delay);
      tilts.push_back(r.tilt_error_deg);
      velocities.push_back(r.velocity_error);
      attempt_ms.push_back(r.attempt_ms);
    }
    if (r.ate_rmse >= 0.0) ates.push_back(r.ate_rmse);
  }
  std::printf(
      "moving start over %d seeds: %d meet every target; init delay median %.2f s max %.2f s; tilt "
      "error "
      "median %.3f max %.3f deg; velocity error median %.3f max %.3f m/s; ATE RMSE median %.3f "
      "p90 %.3f max %.3f m; successful attempt median %.1f max %.1f ms\n",
      seeds, good, percentile(delays, 0.5), percentile(delays, 1.0), percentile(tilts, 0.5),
      percentile(tilts, 1.0), percentile(velocities, 0.5), percentile(velocities, 1.0),
      percentile(ates, 0.5), percentile(ates, 0.9), percentile(ates, 1.0),
      percentile(attempt_ms, 0.5), percentile(attempt_ms, 1.0));
  // With the full 20 seeds one may miss (95 %); with fewer, none may.
  const int required = seeds >= 20 ? (95 * seeds + 99) / 100 : seeds;
  EXPECT_GE(good, required) << "seeds that initialized in time with tilt <= 1 deg, velocity "
                               "<= 0.1 m/s and a whole-session ATE <= 5 cm";
}

}  // namespace
}  // namespace zorvex_tools::testing
