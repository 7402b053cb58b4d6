/*
 * Surrounds initialConfig, the matcher configuration the stereo node starts with, with the
 * settings for rectification, sizes, buffers and geometry. Values such as baseline and focalLength
 * are optional, so an empty one can be told from a number someone set.
 */
#pragma once
#include <cstdint>
#include <string>

#include "depthai-shared/common/CameraBoardSocket.hpp"
#include "depthai-shared/datatype/RawStereoDepthConfig.hpp"
#include "depthai-shared/properties/Properties.hpp"
#include "tl/optional.hpp"

namespace dai {

struct StereoDepthProperties : Properties {
  using DepthAlign = RawStereoDepthConfig::AlgorithmControl::DepthAlign;
  // Used for the integer resource counts below; CameraBoardSocket::AUTO is also -1 but belongs to
  // a separate type and does not convert implicitly.
  static constexpr const std::int32_t AUTO = -1;
  using MedianFilter = dai::MedianFilter;

  struct RectificationMesh {
    std::string meshLeftUri;
    std::string meshRightUri;
    tl::optional<std::uint32_t> meshSize;
    // Spacing of the mesh points in pixels: at 16, a width of 1280 spans 1280 / 16 = 80 cells.
    uint16_t stepWidth = 16;
    uint16_t stepHeight = 16;
  };

  RawStereoDepthConfig initialConfig;
  bool inputConfigSync = false;
  CameraBoardSocket depthAlignCamera = CameraBoardSocket::AUTO;
  bool enableRectification = true;
  std::int32_t rectifyEdgeFillColor = 0;
  tl::optional<std::int32_t> width;
  tl::optional<std::int32_t> height;
  tl::optional<std::int32_t> outWidth;
  tl::optional<std::int32_t> outHeight;
  bool outKeepAspectRatio = true;
  RectificationMesh mesh;
  bool enableRuntimeStereoModeSwitch = false;
  int numFramesPool = 3;
  std::int32_t numPostProcessingShaves = AUTO;
  std::int32_t numPostProcessingMemorySlices = AUTO;
  bool focalLengthFromCalibration = true;
  tl::optional<bool> useHomographyRectification;
  tl::optional<float> baseline;
  tl::optional<float> focalLength;
  // This switch and the next two are independent: choosing the design translation for depth
  // conversion does not choose it for rectification or depth alignment.
  tl::optional<bool> disparityToDepthUseSpecTranslation;
  tl::optional<bool> rectificationUseSpecTranslation;
  tl::optional<bool> depthAlignmentUseSpecTranslation;
  tl::optional<float> alphaScaling;
};

}  // namespace dai
