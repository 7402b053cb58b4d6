/*
 * Holds a neural network node's blob and inference settings; both path overloads build a blob and
 * end in the setBlob that stores it.
 */
#include "depthai/pipeline/node/NeuralNetwork.hpp"

namespace dai {
namespace node {

NeuralNetwork::NeuralNetwork(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId)
    : NodeCRTP(par, nodeId) {}
NeuralNetwork::NeuralNetwork(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
                             std::unique_ptr<Properties> props)
    : NodeCRTP(par, nodeId, std::move(props)) {}

void NeuralNetwork::setBlobPath(const dai::Path& path) {
  setBlob(OpenVINO::Blob(path));
}
void NeuralNetwork::setBlob(const dai::Path& path) {
  setBlob(OpenVINO::Blob(path));
}
void NeuralNetwork::setBlob(OpenVINO::Blob blob) {
  // The size must be read before the move below, which may leave blob.data empty.
  properties.blobSize = static_cast<std::uint32_t>(blob.data.size());
  properties.blobUri = "asset:__blob";
  blob_ = std::make_shared<OpenVINO::Blob>(std::move(blob));
}
void NeuralNetwork::setNumPoolFrames(int numFrames) {
  properties.numFrames = static_cast<std::uint32_t>(numFrames);
}
void NeuralNetwork::setNumInferenceThreads(int numThreads) {
  properties.numThreads = static_cast<std::uint32_t>(numThreads);
}
void NeuralNetwork::setNumNCEPerInferenceThread(int numNCEPerThread) {
  properties.numNCEPerThread = static_cast<std::uint32_t>(numNCEPerThread);
}
int NeuralNetwork::getNumInferenceThreads() {
  return static_cast<int>(properties.numThreads);
}
// Returns a pointer the node still owns, or null when no blob was set. A later setBlob drops the
// node's hold on the old blob, so don't keep the pointer across it.
const OpenVINO::Blob* NeuralNetwork::getBlob() const {
  return blob_.get();
}

}  // namespace node
}  // namespace dai
