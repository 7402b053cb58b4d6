/*
 * Stores image manipulation settings in the node's properties. Resize and aspect ratio pass
 * through initialConfig, while pool, frame size and mesh settings are written directly.
 */
#include "depthai/pipeline/node/ImageManip.hpp"

#include <stdexcept>

namespace dai {
namespace node {

ImageManip::ImageManip(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId)
    : ImageManip(par, nodeId, std::make_unique<Properties>()) {}
// initialConfig points into properties without owning it, so a change through either one shows in
// the other.
ImageManip::ImageManip(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
                       std::unique_ptr<Properties> props)
    : NodeCRTP(par, nodeId, std::move(props)),
      initialConfig(std::shared_ptr<RawImageManipConfig>(std::shared_ptr<RawImageManipConfig>{},
                                                         &properties.initialConfig)) {}

void ImageManip::setMaxOutputFrameSize(int maxFrameSize) {
  properties.outputFrameSize = maxFrameSize;
}
void ImageManip::setNumFramesPool(int n) {
  properties.numFramesPool = n;
}
void ImageManip::setKeepAspectRatio(bool keep) {
  initialConfig.setKeepAspectRatio(keep);
}
void ImageManip::setWarpMesh(const std::vector<Point2f>& meshData, int width, int height) {
  // Testing for sides below 2 first keeps negative values out of the casts, and widening before
  // multiplying avoids int overflow. A 3 by 2 mesh needs at least 6 points; extra points are
  // accepted.
  if (width < 2 || height < 2 ||
      meshData.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    throw std::invalid_argument("Not enough points provided for specified width and height");
  properties.meshUri = "asset:warpMesh";
  properties.meshWidth = width;
  properties.meshHeight = height;
}
// Converts the pairs to points and hands them on, so both overloads share one size check.
void ImageManip::setWarpMesh(const std::vector<std::pair<float, float>>& meshData, int width,
                             int height) {
  std::vector<Point2f> points;
  points.reserve(meshData.size());
  for (const auto& p : meshData)
    points.emplace_back(p.first, p.second);
  setWarpMesh(points, width, height);
}
void ImageManip::setResize(int w, int h) {
  initialConfig.setResize(w, h);
}

}  // namespace node
}  // namespace dai
