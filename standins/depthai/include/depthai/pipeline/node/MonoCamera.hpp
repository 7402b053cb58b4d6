/*
 * Describes a greyscale camera node with a processed output, an unprocessed one and a frame event
 * output. Resolution is chosen from an enumeration, and the size getters translate that choice
 * into pixels. Board socket and camera name are both ways to say which sensor is meant.
 */
#pragma once
#include <string>
#include <tuple>

#include "depthai-shared/properties/MonoCameraProperties.hpp"
#include "depthai/pipeline/Node.hpp"

namespace dai {
namespace node {

/// Greyscale sensor of a stereo pair.
class MonoCamera : public NodeCRTP<Node, MonoCamera, MonoCameraProperties> {
 public:
  constexpr static const char* NAME = "MonoCamera";
  MonoCamera(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId);
  MonoCamera(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
             std::unique_ptr<Properties> props);

  // Blocking with room for 8 messages, so a burst of control commands makes the sender wait
  // instead of losing some.
  Input inputControl{*this,
                     "inputControl",
                     Input::Type::SReceiver,
                     true,
                     8,
                     {{DatatypeEnum::CameraControl, false}}};
  Output out{*this, "out", Output::Type::MSender, {{DatatypeEnum::ImgFrame, false}}};
  Output raw{*this, "raw", Output::Type::MSender, {{DatatypeEnum::ImgFrame, false}}};
  Output frameEvent{*this, "frameEvent", Output::Type::MSender, {{DatatypeEnum::ImgFrame, false}}};

  void setBoardSocket(CameraBoardSocket boardSocket);
  CameraBoardSocket getBoardSocket() const;
  void setCamera(std::string name);
  std::string getCamera() const;
  void setImageOrientation(CameraImageOrientation imageOrientation);
  void setResolution(Properties::SensorResolution resolution);
  Properties::SensorResolution getResolution() const;
  void setFps(float fps);
  float getFps() const;
  std::tuple<int, int> getResolutionSize() const;
  int getResolutionWidth() const;
  int getResolutionHeight() const;
  void setNumFramesPool(int num);
  // Sized apart from the pool for `out`, because raw frames have their own buffers. Each added
  // frame costs device memory.
  void setRawNumFramesPool(int num);
  [[deprecated("setIsp3aFps is unstable")]] void setIsp3aFps(int isp3aFps);
};

}  // namespace node
}  // namespace dai
