/*
 * Collects the settings of a camera node in its properties object; nothing here talks to a device.
 * Tuple overloads unpack into the two-int versions, so each size is written in one place. Getters
 * return what was stored, without deriving a video or still size from the sensor size. Mesh
 * settings hold a source kind together with a URI, and loading a mesh file updates both.
 */
#include "depthai/pipeline/node/Camera.hpp"

#include <fstream>
#include <stdexcept>

namespace dai {
namespace node {

// Delegates with fresh properties so that the preview default below is applied on this path too.
Camera::Camera(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId)
    : Camera(par, nodeId, std::make_unique<Properties>()) {}
Camera::Camera(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
               std::unique_ptr<Properties> props)
    : NodeCRTP(par, nodeId, std::move(props)) {
  // Runs after the base has taken the properties, so it overrides whatever value the passed props
  // carried.
  properties.previewKeepAspectRatio = true;
}

// Scales by num / denom and rounds up for positive input: 1081 at 1/2 gives 1080 / 2 + 1 = 541,
// and 1920 at 1/3 gives exactly 640. A denominator of zero or less means no scaling. The product
// input * num must fit in an int.
int Camera::getScaledSize(int input, int num, int denom) {
  if (denom <= 0) return input;
  return (input * num - 1) / denom + 1;
}

void Camera::setBoardSocket(CameraBoardSocket boardSocket) {
  properties.boardSocket = boardSocket;
}
CameraBoardSocket Camera::getBoardSocket() const {
  return properties.boardSocket;
}
// Name and board socket are independent fields; setting one does not clear the other.
void Camera::setCamera(std::string name) {
  properties.cameraName = std::move(name);
}
std::string Camera::getCamera() const {
  return properties.cameraName;
}
void Camera::setImageOrientation(CameraImageOrientation o) {
  properties.imageOrientation = o;
}
CameraImageOrientation Camera::getImageOrientation() const {
  return properties.imageOrientation;
}
void Camera::setSize(std::tuple<int, int> size) {
  setSize(std::get<0>(size), std::get<1>(size));
}
void Camera::setSize(int width, int height) {
  properties.resolutionWidth = width;
  properties.resolutionHeight = height;
}
// Preview sizes are stored unsigned, unlike video and still sizes, hence the casts here and in the
// getters. Pass non-negative values.
void Camera::setPreviewSize(int width, int height) {
  properties.previewWidth = static_cast<uint32_t>(width);
  properties.previewHeight = static_cast<uint32_t>(height);
}
void Camera::setPreviewSize(std::tuple<int, int> size) {
  setPreviewSize(std::get<0>(size), std::get<1>(size));
}
void Camera::setVideoSize(int width, int height) {
  properties.videoWidth = width;
  properties.videoHeight = height;
}
void Camera::setVideoSize(std::tuple<int, int> size) {
  setVideoSize(std::get<0>(size), std::get<1>(size));
}
void Camera::setStillSize(int width, int height) {
  properties.stillWidth = width;
  properties.stillHeight = height;
}
void Camera::setStillSize(std::tuple<int, int> size) {
  setStillSize(std::get<0>(size), std::get<1>(size));
}
void Camera::setFps(float fps) {
  properties.fps = fps;
}
float Camera::getFps() const {
  return properties.fps;
}
// Kept apart from the frame rate: setFps() does not change it.
void Camera::setIsp3aFps(int isp3aFps) {
  properties.isp3aFps = isp3aFps;
}
std::tuple<int, int> Camera::getPreviewSize() const {
  return {getPreviewWidth(), getPreviewHeight()};
}
int Camera::getPreviewWidth() const {
  return static_cast<int>(properties.previewWidth);
}
int Camera::getPreviewHeight() const {
  return static_cast<int>(properties.previewHeight);
}
std::tuple<int, int> Camera::getVideoSize() const {
  return {getVideoWidth(), getVideoHeight()};
}
int Camera::getVideoWidth() const {
  return properties.videoWidth;
}
int Camera::getVideoHeight() const {
  return properties.videoHeight;
}
std::tuple<int, int> Camera::getStillSize() const {
  return {getStillWidth(), getStillHeight()};
}
int Camera::getStillWidth() const {
  return properties.stillWidth;
}
int Camera::getStillHeight() const {
  return properties.stillHeight;
}
std::tuple<int, int> Camera::getSize() const {
  return {getWidth(), getHeight()};
}
int Camera::getWidth() const {
  return properties.resolutionWidth;
}
int Camera::getHeight() const {
  return properties.resolutionHeight;
}
// Changes the source kind alone and leaves a stored mesh URI in place.
void Camera::setMeshSource(Properties::WarpMeshSource source) {
  properties.warpMeshSource = source;
}
Camera::Properties::WarpMeshSource Camera::getMeshSource() const {
  return properties.warpMeshSource;
}
void Camera::loadMeshFile(const dai::Path& warpMesh) {
  // Opened just to prove that the path can be read; the contents are not loaded, and the path is
  // what gets stored. The check comes before any assignment, so a failed call leaves the earlier
  // mesh settings intact.
  std::ifstream file(warpMesh.string(), std::ios::binary);
  if (!file) throw std::runtime_error("Camera | Cannot open mesh at path: " + warpMesh.string());
  properties.warpMeshSource = Properties::WarpMeshSource::URI;
  properties.warpMeshUri = warpMesh.string();
}
void Camera::loadMeshData(span<const std::uint8_t> warpMesh) {
  if (warpMesh.empty()) throw std::runtime_error("Camera | mesh data must not be empty");
  properties.warpMeshSource = Properties::WarpMeshSource::URI;
  properties.warpMeshUri = "asset:mesh";
}
void Camera::setMeshStep(int width, int height) {
  properties.warpMeshStepWidth = width;
  properties.warpMeshStepHeight = height;
}
std::tuple<int, int> Camera::getMeshStep() const {
  return {properties.warpMeshStepWidth, properties.warpMeshStepHeight};
}
void Camera::setCalibrationAlpha(float alpha) {
  properties.calibAlpha = alpha;
}
tl::optional<float> Camera::getCalibrationAlpha() const {
  return properties.calibAlpha;
}
void Camera::setRawOutputPacked(bool packed) {
  properties.rawPacked = packed;
}

}  // namespace node
}  // namespace dai
