#ifndef ZORVEX_SIM_IMU_SIMULATOR_HPP
#define ZORVEX_SIM_IMU_SIMULATOR_HPP

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "zorvex_vio/base/imu_data.hpp"

namespace zorvex_sim {

class BSplineTrajectory;

/// Continuous-time noise densities of the inertial sensor.
struct ImuNoise {
  double gyro_noise = 0.001;       ///< rad/s/sqrt(Hz), white noise on the rate
  double gyro_bias_walk = 5e-5;    ///< rad/s^2/sqrt(Hz), bias random walk
  double accel_noise = 0.01;       ///< m/s^2/sqrt(Hz), white noise on the specific force
  double accel_bias_walk = 0.002;  ///< m/s^3/sqrt(Hz), bias random walk
};

struct ImuOptions {
  double rate = 200.0;     ///< Hz
  double gravity = 9.795;  ///< m/s^2; gravity acts along -z of G
  ImuNoise noise;
  Eigen::Vector3d initial_gyro_bias{0.0025, -0.0015, 0.002};  ///< rad/s
  Eigen::Vector3d initial_accel_bias{0.04, -0.03, 0.05};      ///< m/s^2
  /// Sample gyroscope and accelerometer at their own times, each shifted from the nominal
  /// sample time by up to +-sample_time_jitter (s); the reading's timestamp is then their
  /// average in whole nanoseconds, as the camera's host side computes it.
  bool separate_sample_times = false;
  double sample_time_jitter = 0.0008;
};

/// One reading as the sensor reports it.
struct ImuSample {
  zorvex_vio::ImuData data;  ///< timestamp, gyro (rad/s), accel (m/s^2) in IMU axes
  double gyro_time = 0.0;    ///< when the gyroscope sampled, s
  double accel_time = 0.0;   ///< when the accelerometer sampled, s
};

/// The true biases in effect for one reading.
struct ImuBiasTruth {
  Eigen::Vector3d gyro = Eigen::Vector3d::Zero();
  Eigen::Vector3d accel = Eigen::Vector3d::Zero();
};

/// Readings at t_begin + k / rate for every k with the time inside [t_begin, t_end]:
///   gyro  = w_IinI(t_g) + b_g + n_g
///   accel = R_ItoG(t_a)^T (a_IinG(t_a) + (0, 0, g)) + b_a + n_a
/// White noise has standard deviation density / sqrt(dt); each bias takes a random-walk step of
/// standard deviation walk * sqrt(dt) between readings. Throws std::invalid_argument for a
/// non-positive rate or negative noise.
void simulate_imu(const BSplineTrajectory& trajectory, double t_begin, double t_end,
                  const ImuOptions& options, std::uint64_t seed, std::vector<ImuSample>& samples,
                  std::vector<ImuBiasTruth>& biases);

}  // namespace zorvex_sim

#endif  // ZORVEX_SIM_IMU_SIMULATOR_HPP
