#ifndef ZORVEX_PERCEPTION_VIO_CONFIGURATION_HPP
#define ZORVEX_PERCEPTION_VIO_CONFIGURATION_HPP

#include "sensor_msgs/msg/camera_info.hpp"
#include "zorvex_perception/board_profile.hpp"
#include "zorvex_vio/core/vio_manager_options.hpp"

namespace zorvex_perception {

/// The estimator settings of the node. Everything is a fixed constant except the two cameras
/// and the feature source:
/// - camera 0 / 1 are the rectified left / right images: pinhole models of the size of
///   `left` / `right` with (fx, fy, cx, cy) from their projection matrices and no distortion;
/// - both share q_ItoC = quaternion (JPL) of P^T R_BI, where R_BI is the IMU mounting of the
///   board and P^T maps body axes (x forward, y left, z up) to optical axes (x right, y down,
///   z forward); the rectification rotations are not applied;
/// - p_IinC = P^T t_BI +- (baseline / 2, 0, 0): the pair is taken as symmetric about the body
///   origin, left at +B/2 and right at -B/2 along optical x (metres);
/// - `use_tracker_ids` selects the track intake: tracker ids (true) or descriptors (false).
zorvex_vio::VioManagerOptions make_vio_options(const sensor_msgs::msg::CameraInfo& left,
                                               const sensor_msgs::msg::CameraInfo& right,
                                               const BoardProfile& profile, double baseline,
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
