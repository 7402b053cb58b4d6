#include "zorvex_perception/camera_infos.hpp"

#include <stdexcept>
#include <vector>

#include <depthai/device/CalibrationHandler.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "sensor_msgs/distortion_models.hpp"

namespace zorvex_perception {
namespace {

constexpr std::size_t kDistortionCount = 8;

const char* socket_name(dai::CameraBoardSocket socket) {
  switch (socket) {
    case dai::CameraBoardSocket::CAM_A:
      return "CAM_A";
    case dai::CameraBoardSocket::CAM_B:
      return "CAM_B";
    case dai::CameraBoardSocket::CAM_C:
      return "CAM_C";
    default:
      return "camera";
  }
}

/// The first 8 distortion coefficients (k1 k2 p1 p2 k3 k4 k5 k6). A calibration with fewer
/// (a fisheye model has 4) cannot be described as rational polynomial and is refused instead of
/// reading past its end.
std::vector<double> distortion(const dai::CalibrationHandler& calibration,
                               dai::CameraBoardSocket socket) {
  const std::vector<float> d = calibration.getDistortionCoefficients(socket);
  if (d.size() < kDistortionCount) {
    throw std::runtime_error(std::string("Calibration of camera ") + socket_name(socket) + " has " +
                             std::to_string(d.size()) +
                             " distortion coefficients; the rational polynomial model needs 8");
  }
  return std::vector<double>(d.begin(), d.begin() + kDistortionCount);
}

cv::Matx33d intrinsics(const dai::CalibrationHandler& calibration, dai::CameraBoardSocket socket,
                       int width, int height) {
  const auto k = calibration.getCameraIntrinsics(socket, width, height);
  if (k.size() != 3 || k[0].size() != 3 || k[1].size() != 3 || k[2].size() != 3) {
    throw std::runtime_error(std::string("Calibration of camera ") + socket_name(socket) +
                             " has no 3 x 3 camera matrix");
  }
  cv::Matx33d m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      m(r, c) = k[r][c];
  return m;
}

/// Optimal new camera matrix for free-scaling alpha 0 (only valid pixels), same image size.
cv::Matx33d new_camera_matrix(const cv::Matx33d& k, const std::vector<double>& d, int width,
                              int height) {
  const cv::Mat coefficients(1, static_cast<int>(d.size()), CV_64F, const_cast<double*>(d.data()));
  const cv::Mat result = cv::getOptimalNewCameraMatrix(
      k, coefficients, cv::Size(width, height), 0.0, cv::Size(width, height), nullptr, false);
  return cv::Matx33d(result);
}

/// Fills size, frame, distortion and K; `p` gets `k_new` in its first three columns.
void fill(sensor_msgs::msg::CameraInfo& info, const std::string& frame_id, int width, int height,
          const std::vector<double>& d, const cv::Matx33d& k, const cv::Matx33d& k_new) {
  info.header.frame_id = frame_id;
  info.width = static_cast<std::uint32_t>(width);
  info.height = static_cast<std::uint32_t>(height);
  info.distortion_model = sensor_msgs::distortion_models::RATIONAL_POLYNOMIAL;
  info.d = d;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      info.k[r * 3 + c] = k(r, c);
      info.p[r * 4 + c] = k_new(r, c);
    }
    info.p[r * 4 + 3] = 0.0;
  }
}

void fill_rectification(sensor_msgs::msg::CameraInfo& info,
                        const std::vector<std::vector<float>>& r) {
  if (r.size() != 3 || r[0].size() != 3 || r[1].size() != 3 || r[2].size() != 3) {
    throw std::runtime_error("Calibration has no 3 x 3 stereo rectification rotation");
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      info.r[i * 3 + j] = r[i][j];
}

}  // namespace

CameraInfos make_camera_infos(const dai::CalibrationHandler& calibration,
                              const BoardProfile& profile, const std::string& tf_prefix) {
  CameraInfos infos;
  const auto left_socket = dai::CameraBoardSocket::CAM_B;
  const auto right_socket = dai::CameraBoardSocket::CAM_C;

  const std::vector<double> d_left = distortion(calibration, left_socket);
  const std::vector<double> d_right = distortion(calibration, right_socket);
  const cv::Matx33d k_left = intrinsics(calibration, left_socket, kStereoWidth, kStereoHeight);
  const cv::Matx33d k_right = intrinsics(calibration, right_socket, kStereoWidth, kStereoHeight);
  // Both rectified images share the camera matrix computed from the left camera.
  const cv::Matx33d k_rect = new_camera_matrix(k_left, d_left, kStereoWidth, kStereoHeight);

  fill(infos.left, tf_prefix + "_left_camera_optical_frame", kStereoWidth, kStereoHeight, d_left,
       k_left, k_rect);
  fill(infos.right, tf_prefix + "_right_camera_optical_frame", kStereoWidth, kStereoHeight, d_right,
       k_right, k_rect);
  fill_rectification(infos.left, calibration.getStereoLeftRectificationRotation());
  fill_rectification(infos.right, calibration.getStereoRightRectificationRotation());

  // Baseline from the calibrated (not the board-design) translation, centimetres -> metres.
  infos.baseline = calibration.getBaselineDistance(right_socket, left_socket, false) * 0.01;
  // Tx of the right camera, -fx * B: depth z maps to disparity -Tx / z.
  infos.right.p[3] = -infos.right.p[0] * infos.baseline;

  if (profile.has_colour_info) {
    const auto socket = dai::CameraBoardSocket::CAM_A;
    const int height = profile.colour_output_height;
    const std::vector<double> d = distortion(calibration, socket);
    const cv::Matx33d k = intrinsics(calibration, socket, kColourWidth, height);
    fill(infos.rgb, tf_prefix + "_rgb_camera_optical_frame", kColourWidth, height, d, k,
         new_camera_matrix(k, d, kColourWidth, height));
    infos.has_rgb = true;
  }
  return infos;
}

}  // namespace zorvex_perception
