#ifndef ZORVEX_VIO_CORE_DIVERGENCE_MONITOR_HPP
#define ZORVEX_VIO_CORE_DIVERGENCE_MONITOR_HPP

#include <cstdint>
#include <limits>

#include <Eigen/Core>

#include "zorvex_vio/base/status.hpp"
#include "zorvex_vio/core/estimator_health.hpp"

namespace zorvex_vio {

/// Bounds of `DivergenceMonitor`. The defaults are physical: no platform this estimator is
/// mounted on (hand-held, wheeled or legged robots, indoor drones) reaches them, and a healthy
/// filter stays far from the statistical ones.
struct DivergenceMonitorOptions {
  /// Speed of the IMU (m/s) beyond any of our platforms.
  double max_speed = 15.0;
  /// Mean acceleration of the estimate between two frames (m/s^2), about 6 g: beyond what a
  /// platform reaches, while one frame's correction of a healthy filter stays far below it
  /// (0.5 m/s in 50 ms is 10 m/s^2).
  double max_acceleration = 60.0;
  /// A frame's feature updates are "rejected" when at least `min_gated_candidates` tracks
  /// reached their chi-squared gates (landmarks, and tracks that could be triangulated) and
  /// fewer than `min_used_fraction` of them passed: the innovations lie far beyond what the
  /// covariance allows.
  std::uint32_t min_gated_candidates = 12;
  double min_used_fraction = 0.2;
  /// Consecutive rejected frames that degrade the condition, and that lose the filter.
  int rejected_frames_degraded = 2;
  int rejected_frames_lost = 10;
  /// Consecutive frames with an update or propagation the filter refused (a covariance no
  /// longer positive definite) that lose it; a single one degrades it.
  int refused_frames_lost = 5;
  /// Seconds since the last frame that constrained the filter (a feature or zero-velocity
  /// update) after which it is degraded (its position covariance grows with the IMU's noise
  /// alone), and after which it is lost: a few seconds of IMU alone tilt and carry it by
  /// decimetres, beyond what the next frames can pull back.
  double unconstrained_degraded_seconds = 0.5;
  double unconstrained_lost_seconds = 3.0;
  /// Gaps between IMU samples (s): the propagator carries the last reading over a gap, which at
  /// 200 Hz is right for a lost sample or two, and a guess over a stalled stream. Gaps longer
  /// than `imu_gap_degraded_seconds` degrade the filter; it still bridges half a second of a
  /// walk to about 3 cm, but a gap beyond `imu_gap_lost_seconds` loses it.
  double imu_gap_degraded_seconds = 0.05;
  double imu_gap_lost_seconds = 1.0;

  /// Ok, or kInvalidInput naming the first bound that is not a positive finite number (or
  /// counts, fractions and pairs that are out of order).
  Status validate() const;
};

/// What one filter step (or zero-velocity update) left behind, as the monitor judges it.
/// Times in s, velocity of the IMU in the global frame (m/s).
struct FilterStepSummary {
  double time = 0.0;
  /// Every estimate and the covariance finite, the covariance's diagonal not negative.
  bool finite = true;
  Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
  /// Tracks that reached a chi-squared gate of the feature updates, and those that went into
  /// an update.
  std::uint32_t update_candidates = 0;
  std::uint32_t updates_used = 0;
  /// The frame was taken by a zero-velocity update (it constrains the filter).
  bool zero_velocity = false;
  /// An update or the propagation of this step was refused by the filter.
  bool refused = false;
  /// Largest gap between IMU samples the step's propagation covered (s).
  double imu_gap = 0.0;
};

/// Decides from what the filter knows whether its output can be trusted: the estimator's
/// condition after each step, with the failing check and its numbers as the reason.
///
/// Lost (the caller starts the filter again): a state that is not finite; a speed or an
/// acceleration no platform reaches; a run of rejected frames (innovations far beyond their
/// chi-squared bounds) or of refused updates; too long without a constraining frame; an IMU
/// gap longer than the filter can bridge. Degraded: the first frames of such runs, a shorter
/// gap, or a while without constraints. Otherwise tracking.
class DivergenceMonitor {
 public:
  /// The options are taken as given; check them with `validate()` first.
  explicit DivergenceMonitor(const DivergenceMonitorOptions& options = {});

  /// Forgets the history: the next step is judged as the first of a new start at `time`
  /// (s), which counts as constrained.
  void restart(double time);

  /// Judges one step; `reason` is ok while tracking. Steps must come in time order.
  EstimatorCondition judge(const FilterStepSummary& step, Status& reason);

  /// The verdict of a gap before a step is taken: lost when `time` (s) lies more than the
  /// unconstrained bound after the last constraining frame, or when `imu_gap` (s) exceeds the
  /// bridgeable gap. Otherwise ok (the step then follows).
  Status judge_gap(double time, double imu_gap) const;

  /// Time of the last step that constrained the filter (s).
  double last_constrained_time() const { return last_constrained_time_; }

 private:
  DivergenceMonitorOptions options_;
  double last_constrained_time_ = -std::numeric_limits<double>::infinity();
  double previous_time_ = std::numeric_limits<double>::quiet_NaN();
  Eigen::Vector3d previous_velocity_ = Eigen::Vector3d::Zero();
  int rejected_run_ = 0;
  int refused_run_ = 0;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_CORE_DIVERGENCE_MONITOR_HPP
