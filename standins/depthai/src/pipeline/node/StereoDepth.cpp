/*
 * Gathers the settings of a stereo depth node in one properties record, reached by two routes.
 * Matching options such as left-right check, subpixel, median filter and confidence threshold go
 * through initialConfig, while sizes, mesh, rectification and resource settings are written to
 * properties directly. Construction applies a preset, so setters called later override it, and
 * applying a preset again overwrites the confidence and left-right settings made before.
 */
#include "depthai/pipeline/node/StereoDepth.hpp"

#include <fstream>
#include <stdexcept>

namespace dai {
namespace node {

namespace {
// A non-owning view of a configuration stored in the node's properties, so that initialConfig
// and properties.initialConfig are one record.
template <class T>
std::shared_ptr<T> view_of(T& value) {
  // The empty owner means no reference count and no delete; the pointer is valid only as long as
  // value lives.
  return std::shared_ptr<T>(std::shared_ptr<T>{}, &value);
}
}  // namespace

StereoDepth::StereoDepth(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId)
    : StereoDepth(par, nodeId, std::make_unique<Properties>()) {}
StereoDepth::StereoDepth(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
                         std::unique_ptr<Properties> props)
    : NodeCRTP(par, nodeId, std::move(props)), initialConfig(view_of(properties.initialConfig)) {
  // Must run after initialConfig is bound, since the preset writes through it. It also replaces
  // the confidence and left-right values that props carried.
  setDefaultProfilePreset(static_cast<PresetMode>(1));
}

void StereoDepth::loadMeshFiles(const dai::Path& pathLeft, const dai::Path& pathRight) {
  // Both files are opened before any property changes, so a missing right mesh throws and leaves
  // the earlier mesh settings intact. The contents are not read here.
  for (const auto& p : {pathLeft, pathRight}) {
    std::ifstream f(p.string(), std::ios::binary);
    if (!f) throw std::runtime_error("StereoDepth | Cannot open mesh at path: " + p.string());
  }
  properties.mesh.meshLeftUri = pathLeft.string();
  properties.mesh.meshRightUri = pathRight.string();
}
void StereoDepth::loadMeshData(const std::vector<std::uint8_t>& dataLeft,
                               const std::vector<std::uint8_t>& dataRight) {
  // One meshSize serves both sides, so the sizes must be equal. The check comes before the writes,
  // so a mismatch changes nothing; two empty vectors pass and give size 0.
  if (dataLeft.size() != dataRight.size())
    throw std::runtime_error("StereoDepth | left and right mesh sizes must match");
  properties.mesh.meshLeftUri = "asset:meshLeft";
  properties.mesh.meshRightUri = "asset:meshRight";
  properties.mesh.meshSize = static_cast<std::uint32_t>(dataLeft.size());
}
void StereoDepth::setMeshStep(int width, int height) {
  // Steps are narrowed to 16 bits, so they must lie in 0 to 65535; 65536 would be stored as 0.
  properties.mesh.stepWidth = static_cast<uint16_t>(width);
  properties.mesh.stepHeight = static_cast<uint16_t>(height);
}
void StereoDepth::setInputResolution(int width, int height) {
  properties.width = width;
  properties.height = height;
}
void StereoDepth::setInputResolution(std::tuple<int, int> r) {
  setInputResolution(std::get<0>(r), std::get<1>(r));
}
void StereoDepth::setOutputSize(int width, int height) {
  properties.outWidth = width;
  properties.outHeight = height;
}
void StereoDepth::setOutputKeepAspectRatio(bool keep) {
  properties.outKeepAspectRatio = keep;
}
// Resets the camera to AUTO, so a socket chosen earlier is dropped.
void StereoDepth::setDepthAlign(Properties::DepthAlign align) {
  initialConfig.setDepthAlign(align);
  properties.depthAlignCamera = CameraBoardSocket::AUTO;
}
// Leaves the align mode in initialConfig alone. To keep a socket, call this after the DepthAlign
// overload.
void StereoDepth::setDepthAlign(CameraBoardSocket camera) {
  properties.depthAlignCamera = camera;
}
void StereoDepth::setRectification(bool enable) {
  properties.enableRectification = enable;
}
void StereoDepth::setLeftRightCheck(bool enable) {
  initialConfig.setLeftRightCheck(enable);
}
void StereoDepth::setSubpixel(bool enable) {
  initialConfig.setSubpixel(enable);
}
void StereoDepth::setSubpixelFractionalBits(int bits) {
  initialConfig.setSubpixelFractionalBits(bits);
}
void StereoDepth::setExtendedDisparity(bool enable) {
  initialConfig.setExtendedDisparity(enable);
}
void StereoDepth::setRectifyEdgeFillColor(int color) {
  properties.rectifyEdgeFillColor = color;
}
void StereoDepth::setRuntimeModeSwitch(bool enable) {
  properties.enableRuntimeStereoModeSwitch = enable;
}
void StereoDepth::setNumFramesPool(int n) {
  properties.numFramesPool = n;
}
void StereoDepth::setPostProcessingHardwareResources(int numShaves, int numMemorySlices) {
  properties.numPostProcessingShaves = numShaves;
  properties.numPostProcessingMemorySlices = numMemorySlices;
}
// Mode 0 gives confidence 200 and left-right threshold 5; any other mode gives 245 and 10. The
// left-right check is turned on in both cases, undoing an earlier setLeftRightCheck(false).
void StereoDepth::setDefaultProfilePreset(PresetMode mode) {
  // 0: accuracy-oriented, everything else: density-oriented.
  const bool accuracy = static_cast<std::uint32_t>(mode) == 0;
  initialConfig.setConfidenceThreshold(accuracy ? 200 : 245);
  initialConfig.setLeftRightCheck(true);
  initialConfig.setLeftRightCheckThreshold(accuracy ? 5 : 10);
}
void StereoDepth::useHomographyRectification(bool use) {
  properties.useHomographyRectification = use;
}
void StereoDepth::enableDistortionCorrection(bool enable) {
  // The flag is inverted: enabling distortion correction turns homography rectification off. Both
  // methods write one property, so the last call wins.
  useHomographyRectification(!enable);
}
void StereoDepth::setBaseline(float baseline) {
  properties.baseline = baseline;
}
void StereoDepth::setFocalLength(float focalLength) {
  properties.focalLength = focalLength;
}
void StereoDepth::setDisparityToDepthUseSpecTranslation(bool s) {
  properties.disparityToDepthUseSpecTranslation = s;
}
void StereoDepth::setRectificationUseSpecTranslation(bool s) {
  properties.rectificationUseSpecTranslation = s;
}
void StereoDepth::setDepthAlignmentUseSpecTranslation(bool s) {
  properties.depthAlignmentUseSpecTranslation = s;
}
void StereoDepth::setAlphaScaling(float alpha) {
  properties.alphaScaling = alpha;
}
void StereoDepth::setMedianFilter(dai::MedianFilter median) {
  initialConfig.setMedianFilter(median);
}
void StereoDepth::setConfidenceThreshold(int confThr) {
  initialConfig.setConfidenceThreshold(confThr);
}
float StereoDepth::getMaxDisparity() const {
  return initialConfig.getMaxDisparity();
}

}  // namespace node
}  // namespace dai
