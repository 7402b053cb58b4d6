#ifndef ZORVEX_VIO_PROPAGATION_NOISE_MANAGER_HPP
#define ZORVEX_VIO_PROPAGATION_NOISE_MANAGER_HPP

namespace zorvex_vio {

/// Continuous-time IMU noise densities. Their squares (the spectral densities the propagation
/// and the zero-velocity test integrate) are computed from them on use, so they cannot go stale.
struct NoiseManager {
  /// Gyroscope white-noise density, rad/s/sqrt(Hz).
  double gyro_noise = 0.001;
  /// Gyroscope bias random-walk density, rad/s^2/sqrt(Hz).
  double gyro_bias_walk = 5e-5;
  /// Accelerometer white-noise density, m/s^2/sqrt(Hz).
  double accel_noise = 0.01;
  /// Accelerometer bias random-walk density, m/s^3/sqrt(Hz).
  double accel_bias_walk = 0.002;

  /// (rad/s)^2/Hz.
  double gyro_noise_sq() const { return gyro_noise * gyro_noise; }
  /// (rad/s^2)^2/Hz.
  double gyro_bias_walk_sq() const { return gyro_bias_walk * gyro_bias_walk; }
  /// (m/s^2)^2/Hz.
  double accel_noise_sq() const { return accel_noise * accel_noise; }
  /// (m/s^3)^2/Hz.
  double accel_bias_walk_sq() const { return accel_bias_walk * accel_bias_walk; }
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_PROPAGATION_NOISE_MANAGER_HPP
