/*
 * Replays a simulated session through a VIO manager and turns the result into trajectories and
 * error figures against ground truth. The replay merges two time-ordered streams: one index walks
 * the IMU readings, and each frame is fed after the readings due before it, so the manager's calls
 * must stay in that order. Each fed frame leaves a copied snapshot of the filter, which later
 * steps read without needing the manager. Evaluation interpolates the truth at the estimate's own
 * stamps, then aligns the two and measures the error.
 */
#include "session_runner.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>

#include <Eigen/Geometry>

#include "zorvex_vio/state/quat_ops.hpp"
#include "zorvex_vio/state/state_helper.hpp"

namespace zorvex_tools::testing {
namespace {

/// CPU time of the whole process (all threads), milliseconds.
double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  // Seconds and nanoseconds both become milliseconds: 2 s and 500000000 ns give 2000 + 500 = 2500.
  return 1e3 * static_cast<double>(ts.tv_sec) + 1e-6 * static_cast<double>(ts.tv_nsec);
}

}  // namespace

StampedPose FrameEstimate::pose() const {
  return pose_of(state_time, p_IinG, q_GtoI);
}

// The pointer refers into `frames`, so it is valid only while this run lives and the vector is not
// changed.
const FrameEstimate* SessionRun::initialization() const {
  for (const FrameEstimate& f : frames) {
    if (f.initialized_here) return &f;
  }
  return nullptr;
}

SessionRun replay_session(zorvex_vio::VioManager& vio, const zorvex_sim::Session& session,
                          const ReplaySettings& settings) {
  SessionRun run;
  if (session.imu.empty() || session.frames.empty()) return run;
  run.first_data_time =
      std::min(session.imu.front().data.timestamp, session.frames.front().data.timestamp);
  run.frames.reserve(session.frames.size());
  const auto& imu = session.imu;
  // Negative means no frame has initialized the filter yet, which keeps the time limit below
  // switched off.
  double initialized_at = -1.0;
  std::size_t next_imu = 0;
  for (const zorvex_sim::SimFrame& sim_frame : session.frames) {
    const double t = sim_frame.data.timestamp;
    // Tested before any reading is fed, so a frame past the limit leaves no trace in the manager
    // or the run. With initialization at 4.0 s and a limit of 2 s, a frame at 6.0 is still fed and
    // one at 6.05 ends the replay.
    if (initialized_at >= 0.0 && t - initialized_at > settings.seconds_after_initialization) break;
    const auto feed_next_reading = [&] {
      if (!vio.feed_measurement_imu(imu[next_imu].data)) ++run.refused_imu;
      if (settings.after_imu) settings.after_imu(imu[next_imu].data);
      ++next_imu;
    };
    if (settings.imu_order == ImuBeforeFrame::kUpToTheFrame) {
      while (next_imu < imu.size() && imu[next_imu].data.timestamp <= t)
        feed_next_reading();
    } else {
      // Looks at the reading already fed, not the next one, so the loop stops just after passing
      // the frame. For readings at 0.00, 0.01, 0.02, 0.03 and a frame at 0.015 it feeds up to
      // 0.02. The zero test guards the index and feeds the first reading whatever its stamp.
      while (next_imu < imu.size() && (next_imu == 0 || imu[next_imu - 1].data.timestamp <= t))
        feed_next_reading();
    }

    FrameEstimate f;
    f.frame_time = t;
    f.imu_readings_fed = next_imu;
    // Sampled after the IMU readings and before the frame, so `initialized_here` marks only a
    // change made by the frame call itself.
    const bool was_initialized = vio.initialized();
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_ms();
    if (settings.mono) {
      // The session is const and may be replayed again, so the disparities are cleared in a copy.
      zorvex_vio::FeatureData left_only = sim_frame.data;
      std::fill(left_only.disparities.begin(), left_only.disparities.end(), 0.0f);
      f.accepted = static_cast<bool>(vio.feed_measurement_feature(left_only));
    } else {
      f.accepted = static_cast<bool>(vio.feed_measurement_feature(sim_frame.data));
    }
    f.cpu_ms = process_cpu_ms() - cpu_start;
    f.wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start)
            .count();
    if (!f.accepted) ++run.refused_frames;
    f.initialized = vio.initialized();
    f.initialized_here = f.initialized && !was_initialized;
    if (f.initialized_here) initialized_at = t;
    if (f.initialized) {
      const std::shared_ptr<zorvex_vio::State> state = vio.get_state();
      f.state_time = state->timestamp;
      f.q_GtoI = state->imu->quat();
      f.p_IinG = state->imu->pos();
      f.v_IinG = state->imu->vel();
      if (settings.record_imu_covariance) {
        f.imu_covariance = zorvex_vio::StateHelper::get_marginal_covariance(state, {state->imu});
      }
      f.zero_velocity_update = vio.did_zupt_update();
      f.slam_landmarks = state->slam_landmarks.size();
      if (settings.after_frame) settings.after_frame(*state);
    }
    run.frames.push_back(f);
  }
  run.initialized_time = vio.initialized() ? vio.initialized_time() : -1.0;
  return run;
}

SessionRun replay_session(const zorvex_vio::VioManagerOptions& options,
                          const zorvex_sim::Session& session, const ReplaySettings& settings) {
  zorvex_vio::VioManager vio(options);
  return replay_session(vio, session, settings);
}

Trajectory estimated_trajectory(const SessionRun& run, PoseSelection selection) {
  Trajectory trajectory;
  for (const FrameEstimate& f : run.frames) {
    const bool wanted =
        selection == PoseSelection::kEveryInitializedFrame
            ? f.initialized
            : f.at_frame_time() && !(selection == PoseSelection::kAtFrameTimeAfterInitialization &&
                                     f.initialized_here);
    if (wanted) trajectory.push_back(f.pose());
  }
  return trajectory;
}

zorvex_sim::GroundTruthSample truth_at(const std::vector<zorvex_sim::GroundTruthSample>& truth,
                                       double t) {
  // The binary search needs `truth` sorted by time; it finds the first sample not earlier than t.
  const auto after = std::lower_bound(
      truth.begin(), truth.end(), t,
      [](const zorvex_sim::GroundTruthSample& s, double time) { return s.timestamp < time; });
  zorvex_sim::GroundTruthSample out;
  // `truth` must hold a sample, since `back()` needs one. The end test precedes the dereference.
  if (after == truth.begin() || after == truth.end() || after->timestamp == t) {
    out = after == truth.end() ? truth.back() : *after;
    out.timestamp = t;
    return out;
  }
  const zorvex_sim::GroundTruthSample& a = *(after - 1);
  const zorvex_sim::GroundTruthSample& b = *after;
  // Here a is strictly before t and b strictly after, so the divisor is positive and u lies
  // between 0 and 1: samples at 10.00 and 10.01 with t = 10.004 give 0.4.
  const double u = (t - a.timestamp) / (b.timestamp - a.timestamp);
  out.timestamp = t;
  // JPL q_GtoI: R_GtoI(t) = exp(u log(R_b R_a^T)) R_a.
  const Eigen::Matrix3d R_a = zorvex_vio::quat_to_rotation(a.q_GtoI);
  const Eigen::Matrix3d R_b = zorvex_vio::quat_to_rotation(b.q_GtoI);
  out.q_GtoI = zorvex_vio::rotation_to_quat(
      zorvex_vio::so3_exp(u * zorvex_vio::so3_log(R_b * R_a.transpose())) * R_a);
  out.p_IinG = (1.0 - u) * a.p_IinG + u * b.p_IinG;
  out.v_IinG = (1.0 - u) * a.v_IinG + u * b.v_IinG;
  out.bias_gyro = (1.0 - u) * a.bias_gyro + u * b.bias_gyro;
  out.bias_accel = (1.0 - u) * a.bias_accel + u * b.bias_accel;
  return out;
}

// Eigen's constructor takes w first, hence index 3 leads; (0, 0, 0, 1) becomes the identity.
StampedPose pose_of(double t, const Eigen::Vector3d& p_IinG, const Eigen::Vector4d& q_GtoI) {
  StampedPose pose;
  pose.timestamp = t;
  pose.position = p_IinG;
  // The JPL q_GtoI numbers (x, y, z, w) are the Hamilton quaternion of R_ItoG.
  pose.orientation = Eigen::Quaterniond(q_GtoI(3), q_GtoI(0), q_GtoI(1), q_GtoI(2));
  return pose;
}

StampedPose truth_pose(const std::vector<zorvex_sim::GroundTruthSample>& truth, double t) {
  const zorvex_sim::GroundTruthSample s = truth_at(truth, t);
  return pose_of(t, s.p_IinG, s.q_GtoI);
}

AlignedError posyaw_aligned_error(const Trajectory& estimate,
                                  const std::vector<zorvex_sim::GroundTruthSample>& truth) {
  AlignedError out;
  if (estimate.size() < 3 || truth.empty()) return out;
  Trajectory reference;
  reference.reserve(estimate.size());
  for (const StampedPose& pose : estimate)
    reference.push_back(truth_pose(truth, pose.timestamp));
  // The reference carries the estimate's own stamps, so a tiny tolerance is enough to pair them.
  const AssociatedPoses associated = associate(estimate, reference, 1e-6);
  out.transform = align(associated, Alignment::PosYaw);
  out.error =
      absolute_error({apply_alignment(associated.estimate, out.transform), associated.reference});
  return out;
}

double tilt_error_deg(const Eigen::Vector4d& q_GtoI_estimate, const Eigen::Vector4d& q_GtoI_true) {
  // Column 2 of R_GtoI is the global vertical in IMU coordinates.
  const Eigen::Vector3d up_estimate = zorvex_vio::quat_to_rotation(q_GtoI_estimate).col(2);
  const Eigen::Vector3d up_true = zorvex_vio::quat_to_rotation(q_GtoI_true).col(2);
  // Rounding can push the dot product of two unit vectors just past 1, where acos returns NaN; the
  // clamp prevents that. A dot product of 0.5 gives 60 degrees.
  return std::acos(std::clamp(up_estimate.dot(up_true), -1.0, 1.0)) * 180.0 / M_PI;
}

}  // namespace zorvex_tools::testing
