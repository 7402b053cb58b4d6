#ifndef ZORVEX_PERCEPTION_CAMERA_INFOS_HPP
#define ZORVEX_PERCEPTION_CAMERA_INFOS_HPP

#include <string>

#include "sensor_msgs/msg/camera_info.hpp"
#include "zorvex_perception/board_profile.hpp"

namespace dai {
class CalibrationHandler;
}

namespace zorvex_perception {

/// Output width and height of the rectified stereo images, pixels.
constexpr int kStereoWidth = 640;
constexpr int kStereoHeight = 400;
/// Output width of the colour image, pixels (its height comes from the board profile).
constexpr int kColourWidth = 640;

/// Camera descriptions of the images the node publishes, filled once from the calibration.
struct CameraInfos {
  /// Rectified left and right images, 640 x 400, frame prefix +
  /// "_left/_right_camera_optical_frame". Both `p` hold the rectified camera matrix K'; the right
  /// `p[3]` is -fx * baseline (pixel-metres), which turns depth into disparity.
  sensor_msgs::msg::CameraInfo left;
  sensor_msgs::msg::CameraInfo right;
  /// Colour image, 640 x (400 or 360); default-constructed when the board has no colour camera.
  sensor_msgs::msg::CameraInfo rgb;
  bool has_rgb = false;
  /// Stereo baseline, metres (right camera to left camera).
  double baseline = 0.0;
};

/// Builds the camera infos from the device calibration. Throws std::runtime_error when a
/// camera's calibration holds fewer than the 8 distortion coefficients of the rational
/// polynomial model, and passes on the SDK's errors for missing calibration data.
CameraInfos make_camera_infos(const dai::CalibrationHandler& calibration,
                              const BoardProfile& profile, const std::string& tf_prefix);

}  // namespace zorvex_perception

#endif  // ZORVEX_PERCEPTION_CAMERA_INFOS_HPP
