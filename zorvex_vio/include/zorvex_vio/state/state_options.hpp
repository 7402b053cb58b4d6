#ifndef ZORVEX_VIO_STATE_STATE_OPTIONS_HPP
#define ZORVEX_VIO_STATE_STATE_OPTIONS_HPP

#include <cstdint>

#include "zorvex_vio/feat/feature_representation.hpp"
#include "zorvex_vio/state/imu_intrinsic_model.hpp"
#include "zorvex_vio/state/integration_scheme.hpp"

namespace zorvex_vio {

/// Which variables the filter state holds and how large its windows are.
struct StateOptions {
  /// Evaluate Jacobians at first estimates instead of current estimates.
  bool use_first_estimates = true;
  /// Mean integration of the IMU.
  IntegrationScheme integration_scheme = IntegrationScheme::RungeKutta4;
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
  /// Layout of the IMU intrinsics (also when they are not estimated: the identity's layout).
  ImuIntrinsicModel imu_intrinsic_model = ImuIntrinsicModel::LowerTriangularGyroRotation;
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
  /// Has no effect on the estimate: the MSCKF update projects each feature out of its system,
  /// which leaves the same system for every representation, so it always linearizes in the
  /// global-position form (see UpdaterMSCKF). Kept so that configurations that set it still
  /// build; only a value outside FeatureRepresentation is refused.
  FeatureRepresentation msckf_feature_representation = FeatureRepresentation::AnchoredSpherical;
  /// Parameterisation of the SLAM landmarks in the state.
  FeatureRepresentation slam_feature_representation = FeatureRepresentation::AnchoredSpherical;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_STATE_STATE_OPTIONS_HPP
