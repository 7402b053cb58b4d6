#ifndef ZORVEX_VIO_INIT_INERTIAL_INITIALIZER_OPTIONS_HPP
#define ZORVEX_VIO_INIT_INERTIAL_INITIALIZER_OPTIONS_HPP

#include <cstddef>
#include <cstdint>
#include <map>

#include <Eigen/Core>

#include "zorvex_vio/feat/camera_map.hpp"
#include "zorvex_vio/propagation/noise_manager.hpp"

namespace zorvex_vio {

/// The initializers' own settings: how the filter's first IMU state is found.
///
/// The defaults are the perception node's settings. This is what `VioManagerOptions` holds as
/// `init_options`; the values the initializers share with the filter (gravity, IMU noise,
/// clock offset, cameras) are added from the manager's own fields, see
/// `InertialInitializerOptions`.
struct InitializerSettings {
  /// Initialization window, seconds: the IMU window of the standstill test and the span of
  /// feature motion that decides between standstill and motion.
  double window_length = 2.0;
  /// Threshold on the spread of accelerometer samples in a half window (m/s^2; the square root
  /// of the summed per-axis sample variances). A value <= 0 disables the static initializer.
  double imu_excitation_threshold = 1.0;
  /// Mean feature displacement (pixels) above which a half window counts as moving. A value
  /// <= 0 disables the image test.
  double disparity_threshold = 10.0;
  /// Expected number of tracked features; also the feature budget of the track intake before
  /// initialization.
  std::size_t max_feature_count = 32;
  /// Allows the dynamic (moving-platform) initializer.
  bool use_dynamic_initializer = true;
  /// Iteration limit of the dynamic initializer's batch solver.
  int solver_max_iterations = 50;
  /// Threads of the batch solver and of its covariance recovery.
  int solver_threads = 6;
  /// Time limit of the batch solver, seconds.
  double solver_max_seconds = 0.05;
  /// Number of camera times the dynamic initializer wants in its window.
  int dynamic_pose_count = 6;
  /// Minimum rotation (degrees) the gyroscope must integrate over the window for a dynamic
  /// initialization.
  double dynamic_min_rotation_deg = 5.0;
  /// Multipliers of the dynamic initializer's covariance blocks.
  double inflate_orientation = 10.0;
  double inflate_velocity = 100.0;
  double inflate_gyro_bias = 10.0;
  double inflate_accel_bias = 100.0;
  /// Minimum reciprocal condition number of the dynamic initializer's covariance recovery.
  double covariance_min_reciprocal_condition = 1e-15;
  /// Biases assumed by the dynamic initializer's linear stage (rad/s, m/s^2).
  Eigen::Vector3d gyro_bias_guess = Eigen::Vector3d::Zero();
  Eigen::Vector3d accel_bias_guess = Eigen::Vector3d::Zero();
  /// Standard deviations of the bias guesses, per axis: the weight of the batch refinement's
  /// bias prior (rad/s, m/s^2). A two-second window hardly observes either bias: a gyroscope
  /// bias about an axis across the line of sight trades against sideways velocity (a slow turn
  /// looks like a sideways drift), and an accelerometer bias across gravity against tilt and
  /// velocity. Loose priors (0.05 rad/s, 0.1 m/s^2) let the refinement wander along these
  /// directions and return a worse tilt and velocity than its linear starting point, without
  /// learning the biases; the filter refines them afterwards. Positive; otherwise every
  /// dynamic attempt fails.
  double gyro_bias_prior_sigma = 0.01;
  double accel_bias_prior_sigma = 0.02;
  /// Reprojection noise of the dynamic initializer's batch refinement, pixels (its own choice:
  /// the filter's updaters keep theirs in their UpdaterOptions).
  double pixel_sigma = 1.5;
};

/// Everything the initializers read, copied by value into them: their own settings plus the
/// values they share with the filter. `VioManager` builds it from its options
/// (`VioManagerOptions::initializer_options`), so the shared values cannot disagree with the
/// filter's.
struct InertialInitializerOptions : InitializerSettings {
  /// IMU noise densities for preintegration: rad/s/sqrt(Hz), rad/s^2/sqrt(Hz), m/s^2/sqrt(Hz),
  /// m/s^3/sqrt(Hz). By default the filter's (NoiseManager).
  double gyro_noise = NoiseManager().gyro_noise;
  double gyro_bias_walk = NoiseManager().gyro_bias_walk;
  double accel_noise = NoiseManager().accel_noise;
  double accel_bias_walk = NoiseManager().accel_bias_walk;
  /// Magnitude of gravity, m/s^2 (gravity acts along -z of the global frame).
  double gravity_magnitude = 9.795;
  /// Clock offset: camera time t corresponds to IMU time t + camera_imu_time_offset (s).
  double camera_imu_time_offset = 0.0;
  /// Camera models by camera id.
  CameraMap camera_models;
  /// Per camera id: JPL quaternion q_ItoC (x, y, z, w) followed by p_IinC (m).
  std::map<std::size_t, Eigen::VectorXd> camera_extrinsics;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_INIT_INERTIAL_INITIALIZER_OPTIONS_HPP
