#pragma once
#include "depthai-shared/datatype/RawFeatureTrackerConfig.hpp"
#include "depthai/pipeline/datatype/Buffer.hpp"

namespace dai {

/// Corner tracker configuration message (also the tracker node's initialConfig).
class FeatureTrackerConfig : public Buffer {
  std::shared_ptr<RawBuffer> serialize() const override;
  RawFeatureTrackerConfig& cfg;

 public:
  using CornerDetector = RawFeatureTrackerConfig::CornerDetector;
  using MotionEstimator = RawFeatureTrackerConfig::MotionEstimator;
  using FeatureMaintainer = RawFeatureTrackerConfig::FeatureMaintainer;

  FeatureTrackerConfig();
  explicit FeatureTrackerConfig(std::shared_ptr<RawFeatureTrackerConfig> ptr);
  virtual ~FeatureTrackerConfig() = default;

  FeatureTrackerConfig& setCornerDetector(CornerDetector::Type cornerDetector);
  FeatureTrackerConfig& setCornerDetector(CornerDetector config);
  /// Lucas-Kanade optical flow with default parameters, or with the given ones.
  FeatureTrackerConfig& setOpticalFlow();
  FeatureTrackerConfig& setOpticalFlow(MotionEstimator::OpticalFlow config);
  FeatureTrackerConfig& setHwMotionEstimation();
  FeatureTrackerConfig& setNumTargetFeatures(std::int32_t numTargetFeatures);
  FeatureTrackerConfig& setMotionEstimator(bool enable);
  FeatureTrackerConfig& setMotionEstimator(MotionEstimator config);
  FeatureTrackerConfig& setFeatureMaintainer(bool enable);
  FeatureTrackerConfig& setFeatureMaintainer(FeatureMaintainer config);
  FeatureTrackerConfig& set(dai::RawFeatureTrackerConfig config);
  /// A copy: change it and set() it back.
  dai::RawFeatureTrackerConfig get() const;
};

}  // namespace dai
