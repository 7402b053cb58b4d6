/*
 * Stores a sync node's threshold, attempt count and processor in its properties and reads them
 * back.
 */
#include "depthai/pipeline/node/Sync.hpp"

namespace dai {
namespace node {

Sync::Sync(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId) : NodeCRTP(par, nodeId) {}
Sync::Sync(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
           std::unique_ptr<Properties> props)
    : NodeCRTP(par, nodeId, std::move(props)) {}

void Sync::setSyncThreshold(std::chrono::nanoseconds syncThreshold) {
  // Held as a plain nanosecond count: a threshold of 10 ms is stored as 10000000, and
  // getSyncThreshold wraps that number again. The cast is to an unsigned type, so the threshold
  // must not be negative.
  properties.syncThresholdNs = static_cast<uint64_t>(syncThreshold.count());
}
void Sync::setSyncAttempts(int syncAttempts) {
  properties.syncAttempts = syncAttempts;
}
void Sync::setProcessor(ProcessorType type) {
  properties.processor = type;
}
ProcessorType Sync::getProcessor() const {
  return properties.processor;
}
std::chrono::nanoseconds Sync::getSyncThreshold() const {
  return std::chrono::nanoseconds(properties.syncThresholdNs);
}
int Sync::getSyncAttempts() const {
  return properties.syncAttempts;
}

}  // namespace node
}  // namespace dai
