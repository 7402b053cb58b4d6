#pragma once
#include <tuple>

#include "depthai-shared/datatype/RawImageManipConfig.hpp"
#include "depthai/pipeline/datatype/Buffer.hpp"

namespace dai {

/// Image manipulation settings (resize and output format).
class ImageManipConfig : public Buffer {
  std::shared_ptr<RawBuffer> serialize() const override;
  RawImageManipConfig& cfg;

 public:
  ImageManipConfig();
  explicit ImageManipConfig(std::shared_ptr<RawImageManipConfig> ptr);
  virtual ~ImageManipConfig() = default;

  /// Output size in pixels.
  ImageManipConfig& setResize(int w, int h);
  ImageManipConfig& setResize(std::tuple<int, int> size);
  /// Resize keeping the aspect ratio and pad the rest.
  ImageManipConfig& setResizeThumbnail(int w, int h, int bgRed = 0, int bgGreen = 0,
                                       int bgBlue = 0);
  ImageManipConfig& setFrameType(RawImgFrame::Type name);
  ImageManipConfig& setKeepAspectRatio(bool keep);
  int getResizeWidth() const;
  int getResizeHeight() const;
  ImageManipConfig& set(dai::RawImageManipConfig config);
  dai::RawImageManipConfig get() const;
};

}  // namespace dai
