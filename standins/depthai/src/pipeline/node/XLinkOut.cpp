/*
 * Stores an output stream's name, rate limit and metadata flag in the node's properties and
 * returns them unchanged.
 */
#include "depthai/pipeline/node/XLinkOut.hpp"

namespace dai {
namespace node {

XLinkOut::XLinkOut(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId)
    : NodeCRTP(par, nodeId) {}
XLinkOut::XLinkOut(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
                   std::unique_ptr<Properties> props)
    : NodeCRTP(par, nodeId, std::move(props)) {}

void XLinkOut::setStreamName(const std::string& name) {
  properties.streamName = name;
}
// Returns a copy, so a string obtained here does not follow a later setStreamName.
std::string XLinkOut::getStreamName() const {
  return properties.streamName;
}
// The limit is stored as given, with no range check at this point.
void XLinkOut::setFpsLimit(float fps) {
  properties.maxFpsLimit = fps;
}
float XLinkOut::getFpsLimit() const {
  return properties.maxFpsLimit;
}
void XLinkOut::setMetadataOnly(bool metadataOnly) {
  properties.metadataOnly = metadataOnly;
}
bool XLinkOut::getMetadataOnly() const {
  return properties.metadataOnly;
}

}  // namespace node
}  // namespace dai
