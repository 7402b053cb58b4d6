/*
 * Decides, frame by frame, whether the filter is tracking, degraded or lost. The options are
 * checked once by validate(); restart() then marks the start of a run, judge_gap() looks at stalls
 * before a frame is stepped, and judge() looks at the result after the step. They share the last
 * time a frame constrained the filter, the previous frame's time and velocity, and two counters of
 * consecutive bad frames. VioManager builds a new state when either check reports a loss, and
 * calls restart() once the new start succeeds.
 */
#include "zorvex_vio/core/divergence_monitor.hpp"

#include <cmath>
#include <string>

namespace zorvex_vio {

namespace {

bool positive(double value) {
  return std::isfinite(value) && value > 0.0;
}

}  // namespace

Status DivergenceMonitorOptions::validate() const {
  const std::pair<const char*, double> bounds[] = {
      {"max_speed", max_speed},
      {"max_acceleration", max_acceleration},
      {"min_used_fraction", min_used_fraction},
      {"unconstrained_degraded_seconds", unconstrained_degraded_seconds},
      {"unconstrained_lost_seconds", unconstrained_lost_seconds},
      {"imu_gap_degraded_seconds", imu_gap_degraded_seconds},
      {"imu_gap_lost_seconds", imu_gap_lost_seconds}};
  for (const auto& [name, value] : bounds) {
    if (!positive(value)) {
      return Status::Error(
          StatusCode::kInvalidInput,
          describe("divergence monitor: ", name, " must be a positive number, not ", value));
    }
  }
  // A fraction above 1 could never be reached, so each judged frame would count as rejected.
  if (min_used_fraction > 1.0) {
    return Status::Error(StatusCode::kInvalidInput,
                         describe("divergence monitor: min_used_fraction must be at most 1, not ",
                                  min_used_fraction));
  }
  if (min_gated_candidates < 1 || rejected_frames_degraded < 1 || refused_frames_lost < 1 ||
      rejected_frames_lost < rejected_frames_degraded) {
    return Status::Error(StatusCode::kInvalidInput,
                         "divergence monitor: frame counts must be at least 1, and "
                         "rejected_frames_lost at least rejected_frames_degraded");
  }
  // judge() tests the lost bounds first, so a lost bound below its degraded bound would leave the
  // degraded verdict unreachable. Equal bounds pass, but then the condition goes straight to lost.
  if (unconstrained_lost_seconds < unconstrained_degraded_seconds ||
      imu_gap_lost_seconds < imu_gap_degraded_seconds) {
    return Status::Error(StatusCode::kInvalidInput,
                         "divergence monitor: each lost bound must be at least its degraded bound");
  }
  return Status::Ok();
}

// Stores the options unchecked; VioManager runs validate() on them before it hands them over.
DivergenceMonitor::DivergenceMonitor(const DivergenceMonitorOptions& options) : options_(options) {}

void DivergenceMonitor::restart(double time) {
  last_constrained_time_ = time;
  // The next dt becomes NaN, and NaN > 0.0 is false, so the first frame after a start skips the
  // acceleration check and the zeroed velocity is never compared.
  previous_time_ = std::numeric_limits<double>::quiet_NaN();
  previous_velocity_.setZero();
  rejected_run_ = 0;
  refused_run_ = 0;
}

// Changes no state, so the frame can still go to a new start after a refusal. The time must be on
// the same clock as the one given to restart() and judge(). A gap exactly at its bound passes.
Status DivergenceMonitor::judge_gap(double time, double imu_gap) const {
  if (imu_gap > options_.imu_gap_lost_seconds) {
    return Status::Error(StatusCode::kRefused, describe("the IMU stream stalled for ", imu_gap,
                                                        " s, longer than the filter can bridge (",
                                                        options_.imu_gap_lost_seconds, " s)"));
  }
  const double unconstrained = time - last_constrained_time_;
  if (unconstrained > options_.unconstrained_lost_seconds) {
    return Status::Error(StatusCode::kRefused,
                         describe("no frame constrained the filter for ", unconstrained,
                                  " s (at most ", options_.unconstrained_lost_seconds, " s)"));
  }
  return Status::Ok();
}

// The first matching check decides both verdict and reason, so all causes of loss come before the
// degraded ones. A loss returns at once and leaves the later counters as they were.
EstimatorCondition DivergenceMonitor::judge(const FilterStepSummary& step, Status& reason) {
  const auto lost = [&reason](std::string detail) {
    reason = Status::Error(StatusCode::kNumericalFailure, std::move(detail));
    return EstimatorCondition::kLost;
  };
  // Tested before anything is stored, so a velocity that is not finite never becomes the previous
  // one.
  if (!step.finite || !step.velocity.allFinite()) {
    return lost("the filter state is no longer finite");
  }
  const double dt = step.time - previous_time_;  // NaN after a start
  // A copy, because the member is overwritten two lines below, before the acceleration check needs
  // the old value.
  const Eigen::Vector3d previous_velocity = previous_velocity_;
  previous_time_ = step.time;
  previous_velocity_ = step.velocity;

  const double speed = step.velocity.norm();
  if (speed > options_.max_speed) {
    return lost(describe("the estimated speed of ", speed, " m/s is beyond any platform (",
                         options_.max_speed, " m/s)"));
  }
  // A second frame at the same time gives dt = 0 and must not divide. Otherwise a change of 2 m/s
  // over 0.05 s, for example, counts as 40 m/s^2.
  if (dt > 0.0) {
    const double acceleration = (step.velocity - previous_velocity).norm() / dt;
    if (acceleration > options_.max_acceleration) {
      return lost(describe("the estimated velocity changed by ", acceleration,
                           " m/s^2 over the last frame, beyond any platform (",
                           options_.max_acceleration, " m/s^2)"));
    }
  }

  // One frame without a refusal sets the run back to zero.
  refused_run_ = step.refused ? refused_run_ + 1 : 0;
  if (refused_run_ >= options_.refused_frames_lost) {
    return lost(describe("the filter refused an update in ", refused_run_,
                         " consecutive frames (its covariance is no longer positive definite)"));
  }

  // Frames with too few tracks to judge leave the run as it is.
  const bool judged = step.update_candidates >= options_.min_gated_candidates;
  // The cast avoids integer division: 3 used of 12 gives 0.25, not 0. A validated
  // min_gated_candidates is at least 1, so a judged frame never divides by zero.
  const double used_fraction =
      judged ? static_cast<double>(step.updates_used) / step.update_candidates : 1.0;
  if (judged) rejected_run_ = used_fraction < options_.min_used_fraction ? rejected_run_ + 1 : 0;
  if (rejected_run_ >= options_.rejected_frames_lost) {
    return lost(describe("the feature updates rejected most tracks in ", rejected_run_,
                         " consecutive frames (innovations far beyond their chi-squared "
                         "bounds; last frame ",
                         step.updates_used, " of ", step.update_candidates, " used)"));
  }

  // Moved forward before the subtraction, so a frame that used at least one update, or stood
  // still, has an unconstrained time of zero.
  if (step.zero_velocity || step.updates_used > 0) last_constrained_time_ = step.time;
  const double unconstrained = step.time - last_constrained_time_;
  if (unconstrained > options_.unconstrained_lost_seconds) {
    return lost(describe("no frame constrained the filter for ", unconstrained, " s (at most ",
                         options_.unconstrained_lost_seconds, " s)"));
  }

  const auto degraded = [&reason](std::string detail) {
    reason = Status::Error(StatusCode::kRefused, std::move(detail));
    return EstimatorCondition::kDegraded;
  };
  if (step.refused) return degraded("the filter refused an update in the last frame");
  if (rejected_run_ >= options_.rejected_frames_degraded) {
    return degraded(describe("the feature updates rejected most tracks in ", rejected_run_,
                             " consecutive frames (last frame ", step.updates_used, " of ",
                             step.update_candidates, " used)"));
  }
  if (step.imu_gap > options_.imu_gap_degraded_seconds) {
    return degraded(describe("the IMU stream had a gap of ", step.imu_gap, " s"));
  }
  if (unconstrained > options_.unconstrained_degraded_seconds) {
    return degraded(describe("no frame constrained the filter for ", unconstrained,
                             " s: its position uncertainty grows with the IMU's noise alone"));
  }
  reason = Status::Ok();
  return EstimatorCondition::kTracking;
}

}  // namespace zorvex_vio
