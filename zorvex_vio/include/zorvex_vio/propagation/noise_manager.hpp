#ifndef ZORVEX_VIO_PROPAGATION_NOISE_MANAGER_HPP
#define ZORVEX_VIO_PROPAGATION_NOISE_MANAGER_HPP

namespace zorvex_vio {

/// Continuous-time IMU noise densities and their squares.
///
/// Consumers that copy the record recompute each square from its density (see
/// `recompute_squares`), so only the densities need to be set consistently.
struct NoiseManager {
  /// Gyroscope white-noise density, rad/s/sqrt(Hz).
  double gyro_noise = 0.001;
  double gyro_noise_sq = 1e-6;
  /// Gyroscope bias random-walk density, rad/s^2/sqrt(Hz).
  double gyro_bias_walk = 5e-5;
  double gyro_bias_walk_sq = 2.5e-9;
  /// Accelerometer white-noise density, m/s^2/sqrt(Hz).
  double accel_noise = 0.01;
  double accel_noise_sq = 1e-4;
  /// Accelerometer bias random-walk density, m/s^3/sqrt(Hz).
  double accel_bias_walk = 0.002;
  double accel_bias_walk_sq = 4e-6;

  /// Sets every *_sq field to the square of its density.
  void recompute_squares() {
    gyro_noise_sq = gyro_noise * gyro_noise;
    gyro_bias_walk_sq = gyro_bias_walk * gyro_bias_walk;
    accel_noise_sq = accel_noise * accel_noise;
    accel_bias_walk_sq = accel_bias_walk * accel_bias_walk;
  }
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_PROPAGATION_NOISE_MANAGER_HPP
