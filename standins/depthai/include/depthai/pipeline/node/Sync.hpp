#pragma once
#include <chrono>

#include "depthai-shared/properties/SyncProperties.hpp"
#include "depthai/pipeline/Node.hpp"

namespace dai {
namespace node {

/// Groups messages from its named inputs whose device timestamps lie within the threshold into
/// one MessageGroup, keyed by the input names.
class Sync : public NodeCRTP<Node, Sync, SyncProperties> {
 public:
  constexpr static const char* NAME = "Sync";
  Sync(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId);
  Sync(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId, std::unique_ptr<Properties> props);

  InputMap inputs{*this, "inputs", Input::Type::SReceiver,        false,
                  8,     true,     {{DatatypeEnum::Buffer, true}}};
  Output out{*this, "out", Output::Type::MSender, {{DatatypeEnum::MessageGroup, false}}};

  void setSyncThreshold(std::chrono::nanoseconds syncThreshold);
  void setSyncAttempts(int syncAttempts);
  void setProcessor(ProcessorType type);
  ProcessorType getProcessor() const;
  std::chrono::nanoseconds getSyncThreshold() const;
  int getSyncAttempts() const;
};

}  // namespace node
}  // namespace dai
