#ifndef ZORVEX_PERCEPTION_VIO_CONFIGURATION_HPP
#define ZORVEX_PERCEPTION_VIO_CONFIGURATION_HPP

#include "sensor_msgs/msg/camera_info.hpp"
#include "zorvex_perception/board_profile.hpp"
#include "zorvex_perception/camera_placement.hpp"
#include "zorvex_vio/core/vio_manager_options.hpp"

namespace zorvex_perception {

/// Which parts of the camera-IMU calibration the estimator refines online (both off by
/// default: the calibration is held fixed).
struct OnlineCalibration {
  bool camera_extrinsics = false;  ///< each camera's pose on the IMU
  bool time_offset = false;        ///< camera clock against the IMU's (t_imu = t_cam + t_d)
};

/// The estimator settings of the node: zorvex_vio::perception_node_settings() with the two
/// cameras, the online calibration and the feature source:
/// - camera 0 / 1 are the rectified left / right images: pinhole models of the size of
///   `left` / `right` with (fx, fy, cx, cy) from their projection matrices and no distortion;
/// - their extrinsics put the IMU where the board table mounts it (R_BI, t_BI in the base
///   frame B) and the rectified cameras where `placement` puts them:
///   R_ItoC = R_CtoB^T R_BI (JPL q_ItoC) and p_IinC = R_CtoB^T (t_BI - p_CinB), metres;
///   with drawing_camera_placement() that is P^T R_BI and P^T t_BI +- (B/2, 0, 0);
/// - `online` adds the camera poses and the time offset (starting at 0) to the filter state;
/// - `use_tracker_ids` selects the track intake: tracker ids (true) or descriptors (false).
zorvex_vio::VioManagerOptions make_vio_options(const sensor_msgs::msg::CameraInfo& left,
                                               const sensor_msgs::msg::CameraInfo& right,
                                               const BoardProfile& profile,
                                               const RectifiedCameraPlacement& placement,
                                               const OnlineCalibration& online,
                                               bool use_tracker_ids);

/// White-noise variances of one discrete IMU sample, per axis: gyroscope (rad/s)^2 and
/// accelerometer (m/s^2)^2.
struct ImuSampleVariances {
  double gyro = 0.0;
  double accel = 0.0;
};

/// The per-sample variances that the continuous-time densities of `noises` (rad/s/sqrt(Hz),
/// m/s^2/sqrt(Hz)) give at a sample rate of `rate_hz`: density^2 * rate, the discretisation the
/// estimator's propagation applies (density^2 / dt).
ImuSampleVariances imu_sample_variances(const zorvex_vio::NoiseManager& noises, double rate_hz);

}  // namespace zorvex_perception

#endif  // ZORVEX_PERCEPTION_VIO_CONFIGURATION_HPP
