/*
 * Describes a camera node whose sensor size is given freely as width and height, not picked from a
 * resolution list. Settings made through the methods belong to the pipeline description and are
 * made before the device starts it; later changes travel as messages through the two inputs.
 * Frames leave through separate outputs, so each consumer links to the size or processing stage it
 * needs. Lens warping can be described by a mesh from a file or from memory.
 */
#pragma once
#include <string>
#include <tuple>

#include "depthai-shared/properties/CameraProperties.hpp"
#include "depthai/pipeline/Node.hpp"
#include "depthai/utility/Path.hpp"
#include "depthai/utility/span.hpp"

namespace dai {
namespace node {

/// Generic camera sensor with ISP, video, preview and still outputs. Its ISP scale is set through
/// properties.ispScale (there is no setter).
class Camera : public NodeCRTP<Node, Camera, CameraProperties> {
 public:
  constexpr static const char* NAME = "Camera";
  Camera(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId);
  // Takes ownership of existing properties, so the caller's unique_ptr is empty after the move.
  Camera(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
         std::unique_ptr<Properties> props);

  /// ceil(input * num / denom).
  static int getScaledSize(int input, int num, int denom);

  // Non-blocking with room for 8 messages: if a ninth arrives before the node reads any, an old
  // one is dropped and the sender is not held up.
  Input inputConfig{*this,
                    "inputConfig",
                    Input::Type::SReceiver,
                    false,
                    8,
                    {{DatatypeEnum::ImageManipConfig, false}}};
  // Blocking, unlike inputConfig: with 8 messages waiting, the sender is held up, so control
  // commands are not dropped.
  Input inputControl{*this,
                     "inputControl",
                     Input::Type::SReceiver,
                     true,
                     8,
                     {{DatatypeEnum::CameraControl, false}}};
  Output video{*this, "video", Output::Type::MSender, {{DatatypeEnum::ImgFrame, false}}};
  Output preview{*this, "preview", Output::Type::MSender, {{DatatypeEnum::ImgFrame, false}}};
  Output still{*this, "still", Output::Type::MSender, {{DatatypeEnum::ImgFrame, false}}};
  Output isp{*this, "isp", Output::Type::MSender, {{DatatypeEnum::ImgFrame, false}}};
  Output raw{*this, "raw", Output::Type::MSender, {{DatatypeEnum::ImgFrame, false}}};
  // Has the same message type as the image outputs, so a receiver must tell its messages apart by
  // the output they came from.
  Output frameEvent{*this, "frameEvent", Output::Type::MSender, {{DatatypeEnum::ImgFrame, false}}};

  void setBoardSocket(CameraBoardSocket boardSocket);
  CameraBoardSocket getBoardSocket() const;
  void setCamera(std::string name);
  std::string getCamera() const;
  void setImageOrientation(CameraImageOrientation imageOrientation);
  CameraImageOrientation getImageOrientation() const;
  /// Sensor size in pixels.
  void setSize(std::tuple<int, int> size);
  void setSize(int width, int height);
  void setPreviewSize(int width, int height);
  void setPreviewSize(std::tuple<int, int> size);
  void setVideoSize(int width, int height);
  void setVideoSize(std::tuple<int, int> size);
  void setStillSize(int width, int height);
  void setStillSize(std::tuple<int, int> size);
  void setFps(float fps);
  float getFps() const;
  [[deprecated("setIsp3aFps is unstable")]] void setIsp3aFps(int isp3aFps);
  std::tuple<int, int> getPreviewSize() const;
  int getPreviewWidth() const;
  int getPreviewHeight() const;
  std::tuple<int, int> getVideoSize() const;
  int getVideoWidth() const;
  int getVideoHeight() const;
  std::tuple<int, int> getStillSize() const;
  int getStillWidth() const;
  int getStillHeight() const;
  std::tuple<int, int> getSize() const;
  int getWidth() const;
  int getHeight() const;
  void setMeshSource(Properties::WarpMeshSource source);
  Properties::WarpMeshSource getMeshSource() const;
  void loadMeshFile(const dai::Path& warpMesh);
  /// Throws std::runtime_error for empty data.
  void loadMeshData(span<const std::uint8_t> warpMesh);
  // Spacing between neighbouring mesh points in pixels, across and down. It has to agree with the
  // mesh that is loaded, because the mesh data is passed as plain bytes with no separate size
  // argument.
  void setMeshStep(int width, int height);
  std::tuple<int, int> getMeshStep() const;
  void setCalibrationAlpha(float alpha);
  // The result is an optional, so check that it holds a value before reading it.
  tl::optional<float> getCalibrationAlpha() const;
  void setRawOutputPacked(bool packed);
};

}  // namespace node
}  // namespace dai
