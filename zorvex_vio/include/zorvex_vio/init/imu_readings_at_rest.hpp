#ifndef ZORVEX_VIO_INIT_IMU_READINGS_AT_REST_HPP
#define ZORVEX_VIO_INIT_IMU_READINGS_AT_REST_HPP

#include <vector>

#include "zorvex_vio/base/imu_data.hpp"
#include "zorvex_vio/base/status.hpp"

namespace zorvex_vio {

/// Bounds for IMU readings taken while the platform stands still.
struct ImuRestBounds {
  /// Gravity (m/s^2); the mean specific force at rest must lie within `accel_tolerance` of
  /// it (relative): a scale error, a sensor in g or in mg lies far outside.
  double gravity_magnitude = 9.795;
  double accel_tolerance = 0.3;
  /// White-noise density the estimator assumes for the gyroscope (rad/s/sqrt(Hz)); the
  /// readings' spread per axis at rest may exceed the sample noise it implies by
  /// `gyro_spread_ratio` (vibration, a noisier part than configured), not more.
  double gyro_noise_density = 0.001;
  double gyro_spread_ratio = 20.0;
  /// Largest mean angular rate at rest (rad/s): a gyroscope's zero-rate offset after turn-on
  /// stays well below 20 degrees per second.
  double max_gyro_offset = 0.35;
  /// Spread of the specific force (m/s^2, the root of the summed per-axis variances) above
  /// which the stretch is not at rest after all: the gyroscope is then not judged. (The mean
  /// specific force is judged anyway: over a second of any motion it stays close to gravity.)
  double max_accel_spread = 1.0;
};

/// Judges IMU readings over a stretch in which the images showed the platform standing still:
/// ok, or kInvalidInput with the likely cause ("accelerometer reads 1.0 m/s^2 at rest: is it
/// in g?", "gyroscope reads 57 times the expected rate: degrees per second?"). The gyroscope is
/// judged only when the accelerometer agrees that the platform rested. Fewer than 20 samples,
/// or samples not spread over time, cannot be judged and pass.
Status check_imu_readings_at_rest(const std::vector<ImuData>& samples, const ImuRestBounds& bounds);

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_INIT_IMU_READINGS_AT_REST_HPP
