#ifndef ZORVEX_PERCEPTION_CAMERA_PLACEMENT_HPP
#define ZORVEX_PERCEPTION_CAMERA_PLACEMENT_HPP

#include <array>
#include <string>

#include <Eigen/Core>

#include "depthai/device/CalibrationHandler.hpp"
#include "zorvex_perception/board_profile.hpp"

namespace zorvex_perception {

/// Where the rectified stereo cameras sit in the camera base frame B (x forward, y left, z up).
/// Both rectified cameras share one set of optical axes (x right, y down, z forward).
struct RectifiedCameraPlacement {
  /// Optical axes of the rectified cameras in B (columns: optical x, y, z).
  Eigen::Matrix3d R_CtoB = Eigen::Matrix3d::Identity();
  /// Centres of camera 0 (left) and 1 (right) in B, metres.
  std::array<Eigen::Vector3d, 2> p_CinB = {Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
  /// Empty when the placement comes from the calibration; otherwise why it does not.
  std::string fallback_reason;
};

/// The drawing's placement: axes P (optical x -> -y_B, y -> -z_B, z -> x_B) and the pair
/// symmetric about the base origin, left at (0, +B/2, 0) and right at (0, -B/2, 0), with B/2
/// halved in single precision as the static frame tree does.
RectifiedCameraPlacement drawing_camera_placement(double baseline);

/// The placement the device's calibration measures, on boards whose base frame is the colour
/// camera: each rectified camera is its raw camera (extrinsics to CAM_A, centimetres) turned by
/// the stored stereo rectification rotation (p_rectified = R p_raw), expressed in body axes.
/// Boards without a colour camera (base midway between the stereo cameras) have no reference
/// for it and keep the drawing's placement. So does a calibration that lacks the extrinsics or
/// rectification, or whose values are implausible (left and right axes more than 0.5 degrees
/// apart, a camera more than 0.3 m from the base origin); `fallback_reason` then says why.
RectifiedCameraPlacement calibrated_camera_placement(const dai::CalibrationHandler& calibration,
                                                     const BoardProfile& profile, double baseline);

}  // namespace zorvex_perception

#endif  // ZORVEX_PERCEPTION_CAMERA_PLACEMENT_HPP
