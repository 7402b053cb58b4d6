#pragma once
#include <tuple>
#include <vector>

#include "depthai-shared/common/CameraBoardSocket.hpp"
#include "depthai-shared/common/EepromData.hpp"
#include "depthai-shared/common/Point2f.hpp"
#include "depthai-shared/common/Size2f.hpp"
#include "depthai/utility/Path.hpp"

namespace dai {

/// Read access to a device's calibration. Distances (extrinsic translations, baseline) are in
/// centimetres; intrinsic matrices are 3x3 row-major [[fx, 0, cx], [0, fy, cy], [0, 0, 1]] in
/// pixels; extrinsics are 4x4 [R | t; 0 0 0 1] mapping source-camera points into the destination
/// camera (p_dst = R p_src + t).
class CalibrationHandler {
 public:
  CalibrationHandler() = default;
  explicit CalibrationHandler(EepromData eepromData);

  dai::EepromData getEepromData() const;

  /// K scaled to resizeWidth x resizeHeight (-1: keep the calibrated size or follow the aspect
  /// ratio). With keepAspectRatio one uniform scale covers the target and the excess is cropped
  /// symmetrically; otherwise x and y scale separately. A crop rectangle (topLeft,
  /// bottomRight, in pixels of the resized image) moves the principal point by topLeft.
  /// Throws std::out_of_range for a socket without data, std::runtime_error for missing K, old
  /// calibration versions or an invalid crop.
  std::vector<std::vector<float>> getCameraIntrinsics(CameraBoardSocket cameraId,
                                                      int resizeWidth = -1, int resizeHeight = -1,
                                                      Point2f topLeftPixelId = Point2f(),
                                                      Point2f bottomRightPixelId = Point2f(),
                                                      bool keepAspectRatio = true) const;
  std::vector<std::vector<float>> getCameraIntrinsics(CameraBoardSocket cameraId, Size2f destShape,
                                                      Point2f topLeftPixelId = Point2f(),
                                                      Point2f bottomRightPixelId = Point2f(),
                                                      bool keepAspectRatio = true) const;
  std::vector<std::vector<float>> getCameraIntrinsics(CameraBoardSocket cameraId,
                                                      std::tuple<int, int> destShape,
                                                      Point2f topLeftPixelId = Point2f(),
                                                      Point2f bottomRightPixelId = Point2f(),
                                                      bool keepAspectRatio = true) const;
  /// K at the calibrated size, with that size.
  std::tuple<std::vector<std::vector<float>>, int, int> getDefaultIntrinsics(
      CameraBoardSocket cameraId) const;
  /// 14 coefficients [k1, k2, p1, p2, k3, k4, k5, k6, s1, s2, s3, s4, tx, ty] (perspective) or
  /// 4 [k1..k4] (fisheye). Throws std::runtime_error without data for the socket.
  std::vector<float> getDistortionCoefficients(CameraBoardSocket cameraId) const;
  float getFov(CameraBoardSocket cameraId, bool useSpec = true) const;
  uint8_t getLensPosition(CameraBoardSocket cameraId) const;
  CameraModel getDistortionModel(CameraBoardSocket cameraId) const;

  /// Throws std::runtime_error when a socket has no data or no chain of extrinsics links them.
  std::vector<std::vector<float>> getCameraExtrinsics(CameraBoardSocket srcCamera,
                                                      CameraBoardSocket dstCamera,
                                                      bool useSpecTranslation = false) const;
  /// Translation of getCameraExtrinsics, centimetres.
  std::vector<float> getCameraTranslationVector(CameraBoardSocket srcCamera,
                                                CameraBoardSocket dstCamera,
                                                bool useSpecTranslation = true) const;
  /// Distance between the two cameras, centimetres.
  float getBaselineDistance(CameraBoardSocket cam1 = CameraBoardSocket::CAM_C,
                            CameraBoardSocket cam2 = CameraBoardSocket::CAM_B,
                            bool useSpecTranslation = true) const;
  /// 4x4 mapping camera points into the IMU frame (cm); throws std::runtime_error("IMU
  /// calibration data is not available on device yet.") without IMU extrinsics.
  std::vector<std::vector<float>> getCameraToImuExtrinsics(CameraBoardSocket cameraId,
                                                           bool useSpecTranslation = false) const;
  std::vector<std::vector<float>> getImuToCameraExtrinsics(CameraBoardSocket cameraId,
                                                           bool useSpecTranslation = false) const;
  std::vector<std::vector<float>> getStereoRightRectificationRotation() const;
  std::vector<std::vector<float>> getStereoLeftRectificationRotation() const;
  dai::CameraBoardSocket getStereoLeftCameraId() const;
  dai::CameraBoardSocket getStereoRightCameraId() const;

  void setBoardInfo(std::string boardName, std::string boardRev);
  void setDeviceName(std::string deviceName);
  void setProductName(std::string productName);
  void setCameraIntrinsics(CameraBoardSocket cameraId, std::vector<std::vector<float>> intrinsics,
                           int width, int height);
  void setDistortionCoefficients(CameraBoardSocket cameraId,
                                 std::vector<float> distortionCoefficients);
  void setCameraType(CameraBoardSocket cameraId, CameraModel cameraModel);
  void setCameraExtrinsics(CameraBoardSocket srcCameraId, CameraBoardSocket destCameraId,
                           std::vector<std::vector<float>> rotationMatrix,
                           std::vector<float> translation,
                           std::vector<float> specTranslation = {0, 0, 0});
  void setStereoLeft(CameraBoardSocket cameraId, std::vector<std::vector<float>> rectifiedRotation);
  void setStereoRight(CameraBoardSocket cameraId,
                      std::vector<std::vector<float>> rectifiedRotation);
  bool validateCameraArray() const;

 private:
  dai::EepromData eepromData;
};

}  // namespace dai
