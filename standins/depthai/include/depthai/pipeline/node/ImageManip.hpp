/*
 * Describes a node that applies a configuration to each incoming image and sends the result on.
 * initialConfig holds until a message on inputConfig replaces it. Output buffers come from a pool,
 * so frame size and pool count together set the memory needed.
 */
#pragma once
#include <utility>
#include <vector>

#include "depthai-shared/common/Point2f.hpp"
#include "depthai-shared/properties/ImageManipProperties.hpp"
#include "depthai/pipeline/Node.hpp"
#include "depthai/pipeline/datatype/ImageManipConfig.hpp"

namespace dai {
namespace node {

/// Resizes, crops and converts images on the device.
class ImageManip : public NodeCRTP<Node, ImageManip, ImageManipProperties> {
 public:
  constexpr static const char* NAME = "ImageManip";
  ImageManip(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId);
  ImageManip(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
             std::unique_ptr<Properties> props);

  ImageManipConfig initialConfig;

  // Blocking, so queued configurations are not dropped; the `true` in the type entry also admits
  // types derived from ImageManipConfig.
  Input inputConfig{*this,
                    "inputConfig",
                    Input::Type::SReceiver,
                    true,
                    8,
                    {{DatatypeEnum::ImageManipConfig, true}}};
  // Blocking and waited for: a slow node holds up its image source once 8 frames are queued.
  Input inputImage{*this, "inputImage", Input::Type::SReceiver,          true,
                   8,     true,         {{DatatypeEnum::ImgFrame, true}}};
  Output out{*this, "out", Output::Type::MSender, {{DatatypeEnum::ImgFrame, true}}};

  /// Bytes.
  void setMaxOutputFrameSize(int maxFrameSize);
  void setNumFramesPool(int numFramesPool);
  void setKeepAspectRatio(bool keep);
  /// Throws std::invalid_argument unless width, height >= 2 and the data holds width x height
  /// points.
  void setWarpMesh(const std::vector<Point2f>& meshData, int width, int height);
  // Width and height count mesh points, not pixels: a 3 x 2 mesh takes 6 pairs.
  void setWarpMesh(const std::vector<std::pair<float, float>>& meshData, int width, int height);
  [[deprecated("Use 'initialConfig.setResize()' instead")]] void setResize(int w, int h);
};

}  // namespace node
}  // namespace dai
