#pragma once
#include "depthai-shared/properties/NeuralNetworkProperties.hpp"
#include "depthai/openvino/OpenVINO.hpp"
#include "depthai/pipeline/Node.hpp"
#include "depthai/utility/Path.hpp"

namespace dai {
namespace node {

/// Runs a compiled model; `out` carries NNData.
class NeuralNetwork : public NodeCRTP<Node, NeuralNetwork, NeuralNetworkProperties> {
 public:
  constexpr static const char* NAME = "NeuralNetwork";
  NeuralNetwork(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId);
  NeuralNetwork(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
                std::unique_ptr<Properties> props);

  Input input{*this, "in", Input::Type::SReceiver, true, 5, true, {{DatatypeEnum::Buffer, true}}};
  Output out{*this, "out", Output::Type::MSender, {{DatatypeEnum::NNData, false}}};
  Output passthrough{*this, "passthrough", Output::Type::MSender, {{DatatypeEnum::Buffer, true}}};

  /// Reads and checks the model file (see OpenVINO::Blob for the errors).
  void setBlobPath(const dai::Path& path);
  void setBlob(OpenVINO::Blob blob);
  void setBlob(const dai::Path& path);
  void setNumPoolFrames(int numFrames);
  void setNumInferenceThreads(int numThreads);
  void setNumNCEPerInferenceThread(int numNCEPerThread);
  int getNumInferenceThreads();

  /// The model set last (none before a setBlob call).
  const OpenVINO::Blob* getBlob() const;

 private:
  std::shared_ptr<OpenVINO::Blob> blob_;
};

}  // namespace node
}  // namespace dai
