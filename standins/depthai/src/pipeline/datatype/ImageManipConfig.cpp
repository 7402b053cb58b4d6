/*
 * Describes an image conversion as a resize part and a format part, each with an enable flag that
 * its setter turns on. The setters edit cfg and return *this, and the getters report stored sizes
 * whether or not resizing is enabled.
 */
#include "depthai/pipeline/datatype/ImageManipConfig.hpp"

namespace dai {

ImageManipConfig::ImageManipConfig() : ImageManipConfig(std::make_shared<RawImageManipConfig>()) {}
ImageManipConfig::ImageManipConfig(std::shared_ptr<RawImageManipConfig> ptr)
    : Buffer(std::move(ptr)), cfg(static_cast<RawImageManipConfig&>(*raw)) {}

std::shared_ptr<RawBuffer> ImageManipConfig::serialize() const {
  return raw;
}

ImageManipConfig& ImageManipConfig::setResize(int w, int h) {
  cfg.enableResize = true;
  cfg.resizeConfig.width = w;
  cfg.resizeConfig.height = h;
  cfg.resizeConfig.lockAspectRatioFill = false;
  return *this;
}
ImageManipConfig& ImageManipConfig::setResize(std::tuple<int, int> size) {
  return setResize(std::get<0>(size), std::get<1>(size));
}
ImageManipConfig& ImageManipConfig::setResizeThumbnail(int w, int h, int, int, int) {
  // Must run before the flag is set, because setResize() clears lockAspectRatioFill.
  setResize(w, h);
  cfg.resizeConfig.lockAspectRatioFill = true;
  return *this;
}
ImageManipConfig& ImageManipConfig::setFrameType(RawImgFrame::Type type) {
  cfg.enableFormat = true;
  cfg.formatConfig.type = type;
  return *this;
}
// Does not enable resizing by itself; a setResize() call is still needed for that, and it keeps
// this flag.
ImageManipConfig& ImageManipConfig::setKeepAspectRatio(bool keep) {
  cfg.resizeConfig.keepAspectRatio = keep;
  return *this;
}
int ImageManipConfig::getResizeWidth() const {
  return cfg.resizeConfig.width;
}
int ImageManipConfig::getResizeHeight() const {
  return cfg.resizeConfig.height;
}
ImageManipConfig& ImageManipConfig::set(dai::RawImageManipConfig config) {
  cfg = config;
  return *this;
}
dai::RawImageManipConfig ImageManipConfig::get() const {
  return cfg;
}

}  // namespace dai
