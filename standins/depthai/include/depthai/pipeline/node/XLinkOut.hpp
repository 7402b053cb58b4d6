#pragma once
#include <string>

#include "depthai-shared/properties/XLinkOutProperties.hpp"
#include "depthai/pipeline/Node.hpp"

namespace dai {
namespace node {

/// Sends what reaches its input to the host, on the output queue named by the stream name.
class XLinkOut : public NodeCRTP<Node, XLinkOut, XLinkOutProperties> {
 public:
  constexpr static const char* NAME = "XLinkOut";
  XLinkOut(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId);
  XLinkOut(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
           std::unique_ptr<Properties> props);

  Input input{*this, "in", Input::Type::SReceiver, true, 8, true, {{DatatypeEnum::Buffer, true}}};

  void setStreamName(const std::string& name);
  std::string getStreamName() const;
  void setFpsLimit(float fps);
  float getFpsLimit() const;
  void setMetadataOnly(bool metadataOnly);
  bool getMetadataOnly() const;
};

}  // namespace node
}  // namespace dai
