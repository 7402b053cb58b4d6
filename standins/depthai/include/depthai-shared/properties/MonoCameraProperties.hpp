/*
 * Holds the settings of a mono camera node, with the resolution picked from presets and separate
 * pool sizes for raw and processed frames.
 */
#pragma once
#include <cstdint>
#include <string>

#include "depthai-shared/common/CameraBoardSocket.hpp"
#include "depthai-shared/common/CameraImageOrientation.hpp"
#include "depthai-shared/properties/Properties.hpp"
#include "tl/optional.hpp"

namespace dai {

struct MonoCameraProperties : Properties {
  static constexpr int AUTO = -1;
  // List positions, not ordered by height: THE_720_P is 0 and THE_400_P is 2, so do not compare
  // modes with < to find the larger.
  enum class SensorResolution : int32_t { THE_720_P, THE_800_P, THE_400_P, THE_480_P, THE_1200_P };

  CameraBoardSocket boardSocket = CameraBoardSocket::AUTO;
  std::string cameraName = "";
  CameraImageOrientation imageOrientation = CameraImageOrientation::AUTO;
  SensorResolution resolution = SensorResolution::THE_720_P;
  float fps = 30.0;
  int isp3aFps = 0;
  int numFramesPool = 3;
  int numFramesPoolRaw = 3;
  tl::optional<bool> rawPacked;
};

}  // namespace dai
