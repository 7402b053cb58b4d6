#pragma once
#include <cstdint>

#include "depthai-shared/datatype/RawBuffer.hpp"
#include "depthai-shared/datatype/RawImgFrame.hpp"

namespace dai {

/// Resize and format settings of the image manipulation node (the subset the node uses).
struct RawImageManipConfig : public RawBuffer {
  struct ResizeConfig {
    int width = 0, height = 0;
    bool lockAspectRatioFill = false;
    bool keepAspectRatio = true;
  };
  struct FormatConfig {
    RawImgFrame::Type type = RawImgFrame::Type::NONE;
  };
  ResizeConfig resizeConfig;
  FormatConfig formatConfig;
  bool enableResize = false;
  bool enableFormat = false;

  DatatypeEnum getType() const override { return DatatypeEnum::ImageManipConfig; }
};

}  // namespace dai
