#pragma once
#include <cstdint>
#include <vector>

#include "depthai-shared/common/CameraModel.hpp"
#include "depthai-shared/common/Extrinsics.hpp"

namespace dai {

/// Calibration of one camera at its calibrated resolution `width` x `height` (pixels).
struct CameraInfo {
  uint16_t width = 0, height = 0;
  uint8_t lensPosition = 0;
  std::vector<std::vector<float>> intrinsicMatrix;
  std::vector<float> distortionCoeff;
  Extrinsics extrinsics;
  float specHfovDeg = 0.0f;
  CameraModel cameraType = CameraModel::Perspective;
};

}  // namespace dai
