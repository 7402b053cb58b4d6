/*
 * Edits a stereo depth configuration through cfg and returns *this from the setters for chaining.
 * Most values are stored unchecked, the confidence threshold being clamped to a byte.
 * getMaxDisparity() combines the search width with the extended and subpixel settings, so its
 * answer changes whenever one of those is set and should be asked for after configuring.
 */
#include "depthai/pipeline/datatype/StereoDepthConfig.hpp"

#include <algorithm>

namespace dai {

StereoDepthConfig::StereoDepthConfig()
    : StereoDepthConfig(std::make_shared<RawStereoDepthConfig>()) {}
// Base initialisation comes first and takes over ptr, so cfg has to be set up from *raw. A null
// ptr would be dereferenced here.
StereoDepthConfig::StereoDepthConfig(std::shared_ptr<RawStereoDepthConfig> ptr)
    : Buffer(std::move(ptr)), cfg(static_cast<RawStereoDepthConfig&>(*raw)) {}

std::shared_ptr<RawBuffer> StereoDepthConfig::serialize() const {
  return raw;
}

StereoDepthConfig& StereoDepthConfig::setDepthAlign(AlgorithmControl::DepthAlign align) {
  cfg.algorithmControl.depthAlign = align;
  return *this;
}
StereoDepthConfig& StereoDepthConfig::setConfidenceThreshold(int confThr) {
  // Clamping before the cast makes 300 into 255 and -5 into 0; the cast alone would wrap 300 to
  // 44.
  cfg.costMatching.confidenceThreshold = static_cast<uint8_t>(std::clamp(confThr, 0, 255));
  return *this;
}
int StereoDepthConfig::getConfidenceThreshold() const {
  return cfg.costMatching.confidenceThreshold;
}
StereoDepthConfig& StereoDepthConfig::setMedianFilter(MedianFilter median) {
  cfg.postProcessing.median = median;
  return *this;
}
StereoDepthConfig::MedianFilter StereoDepthConfig::getMedianFilter() const {
  return cfg.postProcessing.median;
}
StereoDepthConfig& StereoDepthConfig::setBilateralFilterSigma(uint16_t sigma) {
  // The field is signed, so sigmas above 32767 are held as negative numbers. The getter casts
  // back: 40000 is kept as -25536 and read as 40000.
  cfg.postProcessing.bilateralSigmaValue = static_cast<std::int16_t>(sigma);
  return *this;
}
uint16_t StereoDepthConfig::getBilateralFilterSigma() const {
  return static_cast<uint16_t>(cfg.postProcessing.bilateralSigmaValue);
}
// Sets the limit only; the check itself is switched by setLeftRightCheck().
StereoDepthConfig& StereoDepthConfig::setLeftRightCheckThreshold(int threshold) {
  cfg.algorithmControl.leftRightCheckThreshold = threshold;
  return *this;
}
int StereoDepthConfig::getLeftRightCheckThreshold() const {
  return cfg.algorithmControl.leftRightCheckThreshold;
}
StereoDepthConfig& StereoDepthConfig::setLeftRightCheck(bool enable) {
  cfg.algorithmControl.enableLeftRightCheck = enable;
  return *this;
}
StereoDepthConfig& StereoDepthConfig::setExtendedDisparity(bool enable) {
  cfg.algorithmControl.enableExtended = enable;
  return *this;
}
StereoDepthConfig& StereoDepthConfig::setSubpixel(bool enable) {
  cfg.algorithmControl.enableSubpixel = enable;
  return *this;
}
// Has no effect on getMaxDisparity() until subpixel mode is enabled. The value is used there as a
// shift count, so it must not be negative and must stay below the width of int.
StereoDepthConfig& StereoDepthConfig::setSubpixelFractionalBits(int subpixelFractionalBits) {
  cfg.algorithmControl.subpixelFractionalBits = subpixelFractionalBits;
  return *this;
}
StereoDepthConfig& StereoDepthConfig::setDepthUnit(AlgorithmControl::DepthUnit depthUnit) {
  cfg.algorithmControl.depthUnit = depthUnit;
  return *this;
}
StereoDepthConfig& StereoDepthConfig::setDisparityShift(int disparityShift) {
  cfg.algorithmControl.disparityShift = disparityShift;
  return *this;
}
StereoDepthConfig& StereoDepthConfig::setNumInvalidateEdgePixels(int32_t numInvalidateEdgePixels) {
  cfg.algorithmControl.numInvalidateEdgePixels = numInvalidateEdgePixels;
  return *this;
}
StereoDepthConfig::AlgorithmControl::DepthUnit StereoDepthConfig::getDepthUnit() {
  return cfg.algorithmControl.depthUnit;
}
float StereoDepthConfig::getMaxDisparity() const {
  // A width of 64 covers disparities 0 to 63; any other width setting is treated as 96 values,
  // ending at 95.
  float maxDisp = cfg.costMatching.disparityWidth ==
                          RawStereoDepthConfig::CostMatching::DisparityWidth::DISPARITY_64
                      ? 63.f
                      : 95.f;
  // The factors multiply: from 95, extended mode gives 190, and subpixel mode with 3 fractional
  // bits gives 190 * 8 = 1520.
  if (cfg.algorithmControl.enableExtended) maxDisp *= 2;
  if (cfg.algorithmControl.enableSubpixel)
    maxDisp *= static_cast<float>(1 << cfg.algorithmControl.subpixelFractionalBits);
  return maxDisp;
}
// The raw config derives from RawBuffer, so this assignment also brings over config's payload,
// timestamps and sequence number. Stamp the message after calling it.
StereoDepthConfig& StereoDepthConfig::set(dai::RawStereoDepthConfig config) {
  cfg = config;
  return *this;
}
dai::RawStereoDepthConfig StereoDepthConfig::get() const {
  return cfg;
}

}  // namespace dai
