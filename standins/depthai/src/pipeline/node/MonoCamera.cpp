/*
 * Keeps a mono camera's settings in the node's properties and derives the frame size in pixels
 * from the chosen resolution. Setters store values as given, without checks. Width and height are
 * not stored: both are looked up from the resolution at each call, so they follow a later
 * setResolution.
 */
#include "depthai/pipeline/node/MonoCamera.hpp"

namespace dai {
namespace node {

MonoCamera::MonoCamera(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId)
    : NodeCRTP(par, nodeId) {}
MonoCamera::MonoCamera(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
                       std::unique_ptr<Properties> props)
    : NodeCRTP(par, nodeId, std::move(props)) {}

void MonoCamera::setBoardSocket(CameraBoardSocket s) {
  properties.boardSocket = s;
}
CameraBoardSocket MonoCamera::getBoardSocket() const {
  return properties.boardSocket;
}
// Writes the name alone; a board socket set earlier stays as it is.
void MonoCamera::setCamera(std::string name) {
  properties.cameraName = std::move(name);
}
std::string MonoCamera::getCamera() const {
  return properties.cameraName;
}
void MonoCamera::setImageOrientation(CameraImageOrientation o) {
  properties.imageOrientation = o;
}
void MonoCamera::setResolution(Properties::SensorResolution r) {
  properties.resolution = r;
}
MonoCamera::Properties::SensorResolution MonoCamera::getResolution() const {
  return properties.resolution;
}
void MonoCamera::setFps(float fps) {
  properties.fps = fps;
}
float MonoCamera::getFps() const {
  return properties.fps;
}
// Maps the resolution to {width, height}: THE_400_P gives {640, 400}, so getResolutionWidth
// returns 640 and getResolutionHeight 400.
std::tuple<int, int> MonoCamera::getResolutionSize() const {
  using R = Properties::SensorResolution;
  switch (properties.resolution) {
    case R::THE_720_P:
      return {1280, 720};
    case R::THE_800_P:
      return {1280, 800};
    case R::THE_400_P:
      return {640, 400};
    case R::THE_480_P:
      return {640, 480};
    case R::THE_1200_P:
      return {1920, 1200};
  }
  // Reached when the stored value matches no case; the result is then the same as for THE_720_P.
  return {1280, 720};
}
int MonoCamera::getResolutionWidth() const {
  return std::get<0>(getResolutionSize());
}
int MonoCamera::getResolutionHeight() const {
  return std::get<1>(getResolutionSize());
}
void MonoCamera::setNumFramesPool(int num) {
  properties.numFramesPool = num;
}
void MonoCamera::setRawNumFramesPool(int num) {
  properties.numFramesPoolRaw = num;
}
void MonoCamera::setIsp3aFps(int isp3aFps) {
  properties.isp3aFps = isp3aFps;
}

}  // namespace node
}  // namespace dai
