/*
 * Holds the settings of a camera node whose sensor resolution is given as a width and height
 * rather than as a preset. Preview, video and still sizes are stored separately from it. AUTO in a
 * field records that no explicit choice was made, so readers must test for it before using the
 * number.
 */
#pragma once
#include <cstdint>
#include <string>

#include "depthai-shared/common/CameraBoardSocket.hpp"
#include "depthai-shared/common/CameraImageOrientation.hpp"
#include "depthai-shared/common/CameraSensorType.hpp"
#include "depthai-shared/properties/Properties.hpp"
#include "tl/optional.hpp"

namespace dai {

struct CameraProperties : Properties {
  static constexpr int AUTO = -1;
  enum class ColorOrder : int32_t { BGR, RGB };
  enum class WarpMeshSource { AUTO = -1, NONE, CALIBRATION, URI };
  /// Scaling of the ISP output: numerator / denominator per axis; 0 means no scaling.
  struct IspScale {
    // A ratio of 1 / 2 turns a width of 3840 into 1920. The denominators start at 0, so test them
    // before dividing.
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
  // Unsigned, so AUTO cannot be stored here: -1 would become 4294967295. The preview therefore
  // starts at a concrete 300 x 300, unlike the video and still sizes.
  uint32_t previewHeight = 300;
  uint32_t previewWidth = 300;
  int32_t videoWidth = AUTO;
  int32_t videoHeight = AUTO;
  int32_t stillWidth = AUTO;
  int32_t stillHeight = AUTO;
  int32_t resolutionWidth = AUTO;
  int32_t resolutionHeight = AUTO;
  float fps = 30.0;
  int isp3aFps = 0;
  // AUTO converts to -1.0f here; test for it before treating the value as a position.
  float sensorCropX = AUTO;
  float sensorCropY = AUTO;
  // Defaults to false here but to true in ColorCameraProperties, so copy the flag explicitly when
  // moving settings between the two.
  bool previewKeepAspectRatio = false;
  IspScale ispScale;
  CameraSensorType sensorType = CameraSensorType::AUTO;
  int numFramesPoolRaw = 3;
  int numFramesPoolIsp = 3;
  int numFramesPoolVideo = 4;
  int numFramesPoolPreview = 4;
  int numFramesPoolStill = 4;
  WarpMeshSource warpMeshSource = WarpMeshSource::AUTO;
  std::string warpMeshUri = "";
  int warpMeshWidth = 0, warpMeshHeight = 0;
  tl::optional<float> calibAlpha;
  int warpMeshStepWidth = 32;
  int warpMeshStepHeight = 32;
  tl::optional<bool> rawPacked;
};

}  // namespace dai
