/*
 * Builds a feature tracker configuration by editing cfg, which is set up from the raw message, and
 * returns *this from each setter so that calls chain. The overloads differ in reach: those taking
 * a bool or a type change one field, while those taking a struct replace a whole section. A struct
 * call therefore has to come before the finer calls that adjust it.
 */
#include "depthai/pipeline/datatype/FeatureTrackerConfig.hpp"

namespace dai {

FeatureTrackerConfig::FeatureTrackerConfig()
    : FeatureTrackerConfig(std::make_shared<RawFeatureTrackerConfig>()) {}
FeatureTrackerConfig::FeatureTrackerConfig(std::shared_ptr<RawFeatureTrackerConfig> ptr)
    : Buffer(std::move(ptr)), cfg(static_cast<RawFeatureTrackerConfig&>(*raw)) {}

std::shared_ptr<RawBuffer> FeatureTrackerConfig::serialize() const {
  return raw;
}

FeatureTrackerConfig& FeatureTrackerConfig::setCornerDetector(CornerDetector::Type cornerDetector) {
  cfg.cornerDetector.type = cornerDetector;
  return *this;
}
// Replaces the whole section, including a numTargetFeatures stored earlier by
// setNumTargetFeatures().
FeatureTrackerConfig& FeatureTrackerConfig::setCornerDetector(CornerDetector config) {
  cfg.cornerDetector = config;
  return *this;
}
// Not just a switch: passing a default-built OpticalFlow discards optical flow settings made
// before.
FeatureTrackerConfig& FeatureTrackerConfig::setOpticalFlow() {
  return setOpticalFlow(MotionEstimator::OpticalFlow());
}
FeatureTrackerConfig& FeatureTrackerConfig::setOpticalFlow(MotionEstimator::OpticalFlow config) {
  cfg.motionEstimator.enable = true;
  cfg.motionEstimator.type = MotionEstimator::Type::LUCAS_KANADE_OPTICAL_FLOW;
  cfg.motionEstimator.opticalFlow = config;
  return *this;
}
// Leaves the opticalFlow settings in place, although the type no longer selects them.
FeatureTrackerConfig& FeatureTrackerConfig::setHwMotionEstimation() {
  cfg.motionEstimator.enable = true;
  cfg.motionEstimator.type = MotionEstimator::Type::HW_MOTION_ESTIMATION;
  return *this;
}
FeatureTrackerConfig& FeatureTrackerConfig::setNumTargetFeatures(std::int32_t numTargetFeatures) {
  cfg.cornerDetector.numTargetFeatures = numTargetFeatures;
  return *this;
}
// The type and its settings survive disabling, so enabling again resumes the previous choice.
FeatureTrackerConfig& FeatureTrackerConfig::setMotionEstimator(bool enable) {
  cfg.motionEstimator.enable = enable;
  return *this;
}
FeatureTrackerConfig& FeatureTrackerConfig::setMotionEstimator(MotionEstimator config) {
  cfg.motionEstimator = config;
  return *this;
}
FeatureTrackerConfig& FeatureTrackerConfig::setFeatureMaintainer(bool enable) {
  cfg.featureMaintainer.enable = enable;
  return *this;
}
FeatureTrackerConfig& FeatureTrackerConfig::setFeatureMaintainer(FeatureMaintainer config) {
  cfg.featureMaintainer = config;
  return *this;
}
FeatureTrackerConfig& FeatureTrackerConfig::set(dai::RawFeatureTrackerConfig config) {
  cfg = config;
  return *this;
}
dai::RawFeatureTrackerConfig FeatureTrackerConfig::get() const {
  return cfg;
}

}  // namespace dai
