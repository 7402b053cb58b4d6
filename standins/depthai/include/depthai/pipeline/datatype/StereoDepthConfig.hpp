/*
 * Wraps the raw stereo settings in a message that can be queued to a running matcher or held by
 * the stereo node as its start values. The setters return a StereoDepthConfig reference, so calls
 * can be chained. For fields that have no setter here, read the whole struct with get(), edit it
 * and hand it back with set().
 */
#pragma once
#include "depthai-shared/datatype/RawStereoDepthConfig.hpp"
#include "depthai/pipeline/datatype/Buffer.hpp"

namespace dai {

/// Stereo matcher configuration message (also the stereo node's initialConfig).
class StereoDepthConfig : public Buffer {
  std::shared_ptr<RawBuffer> serialize() const override;
  // A reference is bound once, in the constructor, so the class has no copy assignment, and a
  // copy-constructed message would refer to the same raw struct.
  RawStereoDepthConfig& cfg;

 public:
  using MedianFilter = dai::MedianFilter;
  using AlgorithmControl = RawStereoDepthConfig::AlgorithmControl;
  using PostProcessing = RawStereoDepthConfig::PostProcessing;
  using CensusTransform = RawStereoDepthConfig::CensusTransform;
  using CostMatching = RawStereoDepthConfig::CostMatching;
  using CostAggregation = RawStereoDepthConfig::CostAggregation;

  StereoDepthConfig();
  explicit StereoDepthConfig(std::shared_ptr<RawStereoDepthConfig> ptr);
  virtual ~StereoDepthConfig() = default;

  StereoDepthConfig& setDepthAlign(AlgorithmControl::DepthAlign align);
  StereoDepthConfig& setConfidenceThreshold(int confThr);
  int getConfidenceThreshold() const;
  StereoDepthConfig& setMedianFilter(MedianFilter median);
  MedianFilter getMedianFilter() const;
  StereoDepthConfig& setBilateralFilterSigma(uint16_t sigma);
  uint16_t getBilateralFilterSigma() const;
  StereoDepthConfig& setLeftRightCheckThreshold(int threshold);
  int getLeftRightCheckThreshold() const;
  StereoDepthConfig& setLeftRightCheck(bool enable);
  StereoDepthConfig& setExtendedDisparity(bool enable);
  StereoDepthConfig& setSubpixel(bool enable);
  // Each extra bit doubles the steps per pixel: 3 bits give 8 steps, so 12.5 pixels is stored as
  // 100.
  StereoDepthConfig& setSubpixelFractionalBits(int subpixelFractionalBits);
  StereoDepthConfig& setDepthUnit(AlgorithmControl::DepthUnit depthUnit);
  StereoDepthConfig& setDisparityShift(int disparityShift);
  StereoDepthConfig& setNumInvalidateEdgePixels(int32_t numInvalidateEdgePixels);
  // Not const, unlike the other getters, so it cannot be called on a const configuration.
  AlgorithmControl::DepthUnit getDepthUnit();
  /// Largest disparity value the output can hold, in disparity units (pixels x subpixel steps).
  float getMaxDisparity() const;
  StereoDepthConfig& set(dai::RawStereoDepthConfig config);
  /// A copy: change it and set() it back.
  dai::RawStereoDepthConfig get() const;
};

}  // namespace dai
