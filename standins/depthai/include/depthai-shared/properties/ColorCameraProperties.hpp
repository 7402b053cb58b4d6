/*
 * Holds the settings of a colour camera node whose sensor mode is picked from a list of presets.
 * Preview, video and still sizes are kept apart from that mode, and AUTO in a video or still size
 * means that none was chosen.
 */
#pragma once
#include <cstdint>
#include <string>

#include "depthai-shared/common/CameraBoardSocket.hpp"
#include "depthai-shared/common/CameraImageOrientation.hpp"
#include "depthai-shared/properties/Properties.hpp"
#include "tl/optional.hpp"

namespace dai {

struct ColorCameraProperties : Properties {
  static constexpr int AUTO = -1;
  // Values are positions in this list, neither pixel counts nor ordered by size: THE_1080_P is 0
  // and THE_720_P is 4. Append new modes at the end to keep the existing numbers.
  enum class SensorResolution : int32_t {
    THE_1080_P,
    THE_4_K,
    THE_12_MP,
    THE_13_MP,
    THE_720_P,
    THE_800_P,
    THE_1200_P,
    THE_5_MP,
    THE_4000X3000,
    THE_5312X6000,
    THE_48_MP,
    THE_1440X1080,
    THE_1352X1012,
    THE_2024X1520
  };
  enum class ColorOrder : int32_t { BGR, RGB };
  // Has the same fields as CameraProperties::IspScale but is a distinct type, so values must be
  // copied field by field. A ratio of 2 / 3 turns 1920 into 1280.
  struct IspScale {
    int32_t horizNumerator = 0;
    int32_t horizDenominator = 0;
    int32_t vertNumerator = 0;
    int32_t vertDenominator = 0;
  };

  CameraBoardSocket boardSocket = CameraBoardSocket::AUTO;
  std::string cameraName = "";
  CameraImageOrientation imageOrientation = CameraImageOrientation::AUTO;
  ColorOrder colorOrder = ColorOrder::BGR;
  bool interleaved = true;
  bool fp16 = false;
  uint32_t previewHeight = 300;
  uint32_t previewWidth = 300;
  int32_t videoWidth = AUTO;
  int32_t videoHeight = AUTO;
  int32_t stillWidth = AUTO;
  int32_t stillHeight = AUTO;
  SensorResolution resolution = SensorResolution::THE_1080_P;
  float fps = 30.0;
  int isp3aFps = 0;
  float sensorCropX = AUTO;
  float sensorCropY = AUTO;
  bool previewKeepAspectRatio = true;
  IspScale ispScale;
  int numFramesPoolRaw = 3;
  int numFramesPoolIsp = 3;
  int numFramesPoolVideo = 4;
  int numFramesPoolPreview = 4;
  int numFramesPoolStill = 4;
  // Three states: empty when nobody has chosen, otherwise an explicit true or false.
  tl::optional<bool> rawPacked;
};

}  // namespace dai
