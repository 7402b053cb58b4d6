#ifndef ZORVEX_VIO_STATE_STATE_OPTIONS_HPP
#define ZORVEX_VIO_STATE_STATE_OPTIONS_HPP

#include <cstdint>

#include "zorvex_vio/feat/feature_representation.hpp"

namespace zorvex_vio {

/// Which variables the filter state holds and how large its windows are.
struct StateOptions {
  /// Evaluate Jacobians at first estimates instead of current estimates.
  bool use_first_estimates = true;
  /// Mean integration of the IMU: 0 discrete, 1 fourth-order Runge-Kutta, 2 analytic.
  std::int32_t integration_scheme = 1;
  /// Camera-to-IMU pose of each camera is a filter variable.
  bool estimate_camera_extrinsics = false;
  /// The eight intrinsic values of each camera are a filter variable.
  bool estimate_camera_intrinsics = false;
  /// The camera-IMU time offset (t_imu = t_cam + offset) is a filter variable.
  bool estimate_time_offset = false;
  /// Initial standard deviations of the estimated calibration: each camera's rotation (rad,
  /// per axis) and position (m, per axis), and the time offset (s). They say how far the
  /// configured values may be from the truth; each must be positive and finite.
  double camera_rotation_sigma = 0.005;
  double camera_position_sigma = 0.015;
  double time_offset_sigma = 0.01;
  /// How far the cameras may be off relative to each other (rad and m per axis), when a stereo
  /// calibration knows that far better than where the rig sits on the IMU: the cameras' initial
  /// pose errors then share one common part, and the difference between any two cameras' errors
  /// has these standard deviations (each camera's own stays camera_rotation_sigma /
  /// camera_position_sigma). With stereo this keeps the baseline, and so the scale, from
  /// drifting while the rig's mounting is refined. 0 (default): the cameras' poses start
  /// independent. Each must be finite, at least 0 and at most twice its per-camera sigma.
  double camera_relative_rotation_sigma = 0.0;
  double camera_relative_position_sigma = 0.0;
  /// IMU scale/axis matrices and one sensor rotation are filter variables.
  bool estimate_imu_intrinsics = false;
  /// Gyroscope gravity sensitivity is a filter variable (only with estimate_imu_intrinsics).
  bool estimate_gravity_sensitivity = false;
  /// 0: lower-triangular Dw/Da, gyroscope rotation estimated;
  /// 1: upper-triangular Dw/Da, accelerometer rotation estimated.
  std::int32_t imu_intrinsic_model = 0;
  /// Size of the window of cloned IMU poses.
  std::int32_t max_clones = 11;
  /// Most SLAM landmarks kept in the state.
  std::int32_t max_slam_landmarks = 32;
  /// Most SLAM features used in one update.
  std::int32_t max_slam_per_update = 32;
  /// Most MSCKF features used in one update.
  std::int32_t max_msckf_per_update = 64;
  /// Number of cameras; ids are 0 .. camera_count - 1.
  std::int32_t camera_count = 2;
  /// Parameterisation of MSCKF features. The MSCKF update projects the feature out of its
  /// system, which makes the result the same for every representation (see UpdaterMSCKF).
  FeatureRepresentation msckf_feature_representation = FeatureRepresentation::AnchoredSpherical;
  FeatureRepresentation slam_feature_representation = FeatureRepresentation::AnchoredSpherical;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_STATE_STATE_OPTIONS_HPP
