#ifndef ZORVEX_VIO_CORE_VIO_MANAGER_OPTIONS_HPP
#define ZORVEX_VIO_CORE_VIO_MANAGER_OPTIONS_HPP

#include <cstddef>
#include <map>
#include <memory>

#include <Eigen/Core>

#include "zorvex_vio/core/divergence_monitor.hpp"
#include "zorvex_vio/feat/camera_map.hpp"
#include "zorvex_vio/init/inertial_initializer_options.hpp"
#include "zorvex_vio/propagation/noise_manager.hpp"
#include "zorvex_vio/state/state_options.hpp"
#include "zorvex_vio/update/feature_initializer_options.hpp"
#include "zorvex_vio/update/updater_options.hpp"

namespace zorvex_vio {

class CamBase;

/// The one configuration record of the estimator.
///
/// A default-constructed record holds the library's defaults: a sliding window of 11 clones,
/// RK4 integration, first-estimate Jacobians, 32 SLAM landmarks, 64 MSCKF features per update,
/// no online calibration, a 2 s initialization window, the node's IMU noise densities and
/// 1.5 px pixel noise. The perception node's settings are `perception_node_settings()`
/// (core/perception_node_settings.hpp). Only the cameras must be added, best with
/// `add_camera`, which also keeps the camera count consistent.
///
/// Each setting lives in one field: the initializer's copies of gravity, IMU noise, clock
/// offset and cameras are built from this record by `initializer_options()`, and squared noises
/// are computed from their standard deviations where they are used.
struct VioManagerOptions {
  /// State layout, window sizes and update budgets.
  StateOptions state_options;
  /// The initializers' own settings; `window_length` and `max_feature_count` are also read by
  /// the manager's measurement intake.
  InitializerSettings init_options;
  /// Seconds after initialization before the first SLAM landmark may be created.
  double slam_delay = 0.0;
  /// When the filter counts as degraded or lost, and starts again (see DivergenceMonitor).
  DivergenceMonitorOptions health_options;
  /// Zero-velocity updates: every frame after initialization is first tested for standstill.
  /// Also lets the initializer start at standstill instead of waiting for motion.
  bool use_zero_velocity_update = true;
  /// Speed (m/s) below which the platform may count as standing; an initial speed estimate
  /// above it marks the platform as moved.
  double zupt_max_velocity = 0.1;
  /// Scale of the zero-velocity measurement noise.
  double zupt_noise_multiplier = 10.0;
  /// Mean feature displacement (px) below which the image says "standing".
  double zupt_max_disparity = 1.0;
  /// Stop zero-velocity attempts once the platform has moved.
  bool zupt_only_at_beginning = false;
  /// IMU noise densities of the filter and of the initializers.
  NoiseManager imu_noises;
  /// Gating and pixel noise of the MSCKF, SLAM and zero-velocity updates. The zero-velocity
  /// update measures no pixels: of `zupt_options` only the gate's multiplier has an effect.
  UpdaterOptions msckf_options;
  UpdaterOptions slam_options;
  UpdaterOptions zupt_options;
  /// Magnitude of gravity, m/s^2 (gravity acts along -z of the global frame).
  double gravity_magnitude = 9.795;
  /// IMU intrinsics. The manager replaces them by the identity (in the layout of
  /// `state_options.imu_intrinsic_model`): values set here have no effect.
  Eigen::Matrix<double, 6, 1> imu_gyro_matrix_params =
      (Eigen::Matrix<double, 6, 1>() << 1.0, 0.0, 0.0, 1.0, 0.0, 1.0).finished();
  Eigen::Matrix<double, 6, 1> imu_accel_matrix_params =
      (Eigen::Matrix<double, 6, 1>() << 1.0, 0.0, 0.0, 1.0, 0.0, 1.0).finished();
  Eigen::Matrix<double, 9, 1> imu_gravity_sensitivity = Eigen::Matrix<double, 9, 1>::Zero();
  /// JPL quaternions (x, y, z, w) of the accelerometer and gyroscope frames in the IMU frame.
  Eigen::Vector4d imu_accel_rotation = Eigen::Vector4d(0.0, 0.0, 0.0, 1.0);
  Eigen::Vector4d imu_gyro_rotation = Eigen::Vector4d(0.0, 0.0, 0.0, 1.0);
  /// Initial clock offset t_imu - t_cam, seconds.
  double camera_imu_time_offset = 0.0;
  /// One calibrated model per camera id 0 ... state_options.camera_count - 1.
  CameraMap camera_models;
  /// Per camera id: JPL quaternion q_ItoC (x, y, z, w) followed by p_IinC (m), 7 values.
  std::map<std::size_t, Eigen::VectorXd> camera_extrinsics;
  /// true: features come with tracker ids (track intake TrackKLT); false: with descriptors
  /// (TrackDescriptor).
  bool use_tracker_ids = true;
  /// Triangulation settings shared by the feature updaters.
  FeatureInitializerOptions featinit_options;

  /// Adds (or replaces) camera `id` with its model and its extrinsics (q_ItoC, p_IinC), and
  /// sets `state_options.camera_count` to the largest id + 1.
  void add_camera(std::size_t id, std::shared_ptr<CamBase> model,
                  const Eigen::Matrix<double, 7, 1>& q_ItoC_p_IinC);

  /// What the initializers run with: `init_options` plus this record's gravity, IMU noise
  /// densities, clock offset, camera models and extrinsics.
  InertialInitializerOptions initializer_options() const;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_CORE_VIO_MANAGER_OPTIONS_HPP
