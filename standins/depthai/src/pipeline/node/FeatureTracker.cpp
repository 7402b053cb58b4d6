/*
 * Records a feature tracker node's settings in its properties, with the initial configuration
 * reachable through a wrapper over the same storage.
 */
#include "depthai/pipeline/node/FeatureTracker.hpp"

namespace dai {
namespace node {

FeatureTracker::FeatureTracker(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId)
    : FeatureTracker(par, nodeId, std::make_unique<Properties>()) {}
// The aliasing pointer has an empty owner, so it never frees the config, and initialConfig must
// not be used once properties is gone.
FeatureTracker::FeatureTracker(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
                               std::unique_ptr<Properties> props)
    : NodeCRTP(par, nodeId, std::move(props)),
      initialConfig(std::shared_ptr<RawFeatureTrackerConfig>(
          std::shared_ptr<RawFeatureTrackerConfig>{}, &properties.initialConfig)) {}

void FeatureTracker::setHardwareResources(int numShaves, int numMemorySlices) {
  properties.numShaves = numShaves;
  properties.numMemorySlices = numMemorySlices;
}
void FeatureTracker::setWaitForConfigInput(bool wait) {
  inputConfig.setWaitForMessage(wait);
}

}  // namespace node
}  // namespace dai
