#ifndef ZORVEX_VIO_UPDATE_UPDATER_ZERO_VELOCITY_HPP
#define ZORVEX_VIO_UPDATE_UPDATER_ZERO_VELOCITY_HPP

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "zorvex_vio/core/imu_data.hpp"
#include "zorvex_vio/propagation/noise_manager.hpp"
#include "zorvex_vio/update/chi_squared_table.hpp"
#include "zorvex_vio/update/updater_options.hpp"

namespace zorvex_vio {

class State;
class FeatureDatabase;
class Propagator;

/// Zero-velocity update: detects standstill at a camera frame and, when it holds, replaces the
/// normal propagate-and-update step by a measurement that the body does not rotate and that the
/// accelerometer senses gravity only.
///
/// Measurement, per IMU interval [t_i, t_i+1] since the state time (IMU frame):
///   w_hat = 0                      (gyroscope: no rotation)
///   a_hat - R_GtoI * g = 0         (accelerometer: gravity only, g = (0, 0, gravity) in G)
/// with w_hat, a_hat the bias-corrected readings. Each pair of rows is whitened by the white
/// noise of the interval (sqrt(dt) / noise density) and the stack is compressed to at most
/// nine rows over [orientation, gyroscope bias, accelerometer bias]. The orientation error is
/// the left-multiplicative one of the filter (R_true = (I - [dtheta]x) R_est).
///
/// Standstill is accepted when the image says so (more than 20 feature observations moved on
/// average less than `zupt_max_disparity` px between the state time and the frame), or when
/// the inertial residual passes its chi-squared test and the speed estimate is at most
/// `zupt_max_velocity`. An accepted frame moves State::timestamp to the frame time without a
/// new clone.
class UpdaterZeroVelocity {
 public:
  /// Stores everything (the noise squares are recomputed from the densities); gravity is
  /// (0, 0, gravity_magnitude) in the global frame, m/s^2.
  UpdaterZeroVelocity(const UpdaterOptions& options, const NoiseManager& noises,
                      std::shared_ptr<FeatureDatabase> db, std::shared_ptr<Propagator> prop,
                      double gravity_magnitude, double zupt_max_velocity,
                      double zupt_noise_multiplier, double zupt_max_disparity);

  /// Appends one IMU sample to the history and drops samples older than oldest_time - 0.1 s
  /// (nothing is dropped when that is negative).
  void feed_imu(const ImuData& message, double oldest_time);

  /// Drops the samples older than `oldest_time` (s, IMU clock).
  void clean_old_imu_measurements(double oldest_time);

  /// Tries a zero-velocity update from State::timestamp to camera time `timestamp`. Returns true
  /// when it was applied (the state time is then `timestamp`); false, with the state unchanged,
  /// when no standstill is detected, the time repeats the state time or too little IMU data
  /// covers the interval. Holds no lock: the caller orders it against the other uses of the state.
  bool try_update(std::shared_ptr<State> state, double timestamp);

  /// IMU samples kept for the next attempt, oldest first.
  const std::vector<ImuData>& imu_history() const { return imu_history_; }
  /// Accepted updates in the current standstill run (0 after a rejected attempt).
  int zupt_count() const { return zupt_count_; }

 private:
  UpdaterOptions options_;
  NoiseManager noise_;
  std::shared_ptr<FeatureDatabase> database_;
  std::shared_ptr<Propagator> propagator_;
  Eigen::Vector3d gravity_;
  double zupt_max_velocity_;
  double zupt_noise_multiplier_;
  double zupt_max_disparity_;
  /// 0.95 quantiles for 1 ... 999 degrees of freedom.
  ChiSquaredTable chi_squared_table_;
  std::vector<ImuData> imu_history_;
  double last_time_offset_ = 0.0;
  bool have_last_time_offset_ = false;
  /// Time of the last accepted update, 0 when no run is under way.
  double last_zupt_time_ = 0.0;
  std::int32_t zupt_count_ = 0;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_UPDATE_UPDATER_ZERO_VELOCITY_HPP
