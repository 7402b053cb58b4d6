#ifndef ZORVEX_VIO_CORE_ESTIMATOR_HEALTH_HPP
#define ZORVEX_VIO_CORE_ESTIMATOR_HEALTH_HPP

#include <cstdint>
#include <limits>

#include "zorvex_vio/base/status.hpp"

namespace zorvex_vio {

/// What the estimator knows about its own output.
enum class EstimatorCondition {
  kInitializing,  ///< no filter state yet (at start, and again after being lost)
  kTracking,      ///< the filter runs and its checks hold
  kDegraded,      ///< the filter runs, but a check is failing: trust its output less
  kLost,          ///< the filter diverged or went blind too long; it restarts from the data
                  ///< that follows (the condition then reads kInitializing)
};

/// Short name of a condition: "initializing", "tracking", "degraded" or "lost".
const char* to_string(EstimatorCondition condition);

/// The estimator's condition as the frame thread last judged it (`VioManager::health()`).
/// Times are the estimator's (host) seconds.
struct EstimatorHealth {
  EstimatorCondition condition = EstimatorCondition::kInitializing;
  /// Why the condition is what it is: ok while tracking; while initializing, why the
  /// initializer has not started yet; while degraded or lost, the failing check with its
  /// numbers.
  Status reason = Status::Error(StatusCode::kNotReady, "no frame has reached the estimator yet");
  /// The IMU's readings judged at rest (before each start): ok, or kInvalidInput naming the
  /// likely cause ("accelerometer reads 1.0 m/s^2 at rest: is it in g?"). Stays ok until a
  /// standstill has been seen.
  Status imu_readings;
  /// Time of the last frame the estimator took (s); -infinity before the first.
  double last_frame_time = -std::numeric_limits<double>::infinity();
  /// Time of the last frame whose features constrained the filter (a feature update, or a
  /// zero-velocity update) (s); -infinity before the first after a start.
  double last_constrained_time = -std::numeric_limits<double>::infinity();
  /// Points of the last frame taken; tracks of its filter step that reached a chi-squared
  /// gate (landmarks, and tracks that ended or leave the window and could be triangulated),
  /// and how many of them passed into an update.
  std::uint32_t frame_features = 0;
  std::uint32_t features_tried = 0;
  std::uint32_t features_used = 0;
  /// Updates the filter refused since construction (as `VioManager::refused_updates()`).
  std::uint64_t refused_updates = 0;
  /// Times the estimator was lost and started again.
  std::uint64_t restarts = 0;
  /// Largest standard deviation of the IMU position (m), 0 before initialization.
  double position_sigma = 0.0;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_CORE_ESTIMATOR_HEALTH_HPP
