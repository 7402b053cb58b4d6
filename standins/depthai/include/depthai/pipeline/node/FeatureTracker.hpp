/*
 * Describes a node that takes images, finds and follows corners in them, and sends the resulting
 * features with the image passed through beside them. It starts with initialConfig and can be
 * retuned while running by messages on inputConfig.
 */
#pragma once
#include "depthai-shared/properties/FeatureTrackerProperties.hpp"
#include "depthai/pipeline/Node.hpp"
#include "depthai/pipeline/datatype/FeatureTrackerConfig.hpp"

namespace dai {
namespace node {

/// Corner detection and tracking; `outputFeatures` carries TrackedFeatures.
class FeatureTracker : public NodeCRTP<Node, FeatureTracker, FeatureTrackerProperties> {
 public:
  constexpr static const char* NAME = "FeatureTracker";
  FeatureTracker(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId);
  FeatureTracker(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
                 std::unique_ptr<Properties> props);

  FeatureTrackerConfig initialConfig;

  Input inputConfig{*this,
                    "inputConfig",
                    Input::Type::SReceiver,
                    false,
                    4,
                    {{DatatypeEnum::FeatureTrackerConfig, false}}};
  // The `true` after the queue size makes the node wait for an image. inputConfig passes no such
  // flag, so by default tracking goes on without a new configuration.
  Input inputImage{*this, "inputImage", Input::Type::SReceiver,           false,
                   4,     true,         {{DatatypeEnum::ImgFrame, false}}};
  Output outputFeatures{
      *this, "outputFeatures", Output::Type::MSender, {{DatatypeEnum::TrackedFeatures, false}}};
  // Lets a consumer pair the features with the image they came from without a second link to the
  // camera.
  Output passthroughInputImage{
      *this, "passthroughInputImage", Output::Type::MSender, {{DatatypeEnum::ImgFrame, false}}};

  /// At most 2 each; optical flow needs 2 and 2.
  void setHardwareResources(int numShaves, int numMemorySlices);
  [[deprecated("Use 'inputConfig.setWaitForMessage()' instead")]] void setWaitForConfigInput(
      bool wait);
};

}  // namespace node
}  // namespace dai
