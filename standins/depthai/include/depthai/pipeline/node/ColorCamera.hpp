/*
 * Describes a colour camera node that starts from a listed sensor resolution, shrinks it by an ISP
 * scale and derives its outputs from the result. Sensor resolution and ISP scale together decide
 * the ISP size, so changing either one affects the image available to later stages. The preview
 * has its own layout settings, which must match what its consumer, often a neural network,
 * expects. As messages, control commands arrive on a blocking input and configurations on a
 * non-blocking one.
 */
#pragma once
#include <string>
#include <tuple>

#include "depthai-shared/properties/ColorCameraProperties.hpp"
#include "depthai/pipeline/Node.hpp"

namespace dai {
namespace node {

/// Colour sensor with ISP, video, preview and still outputs.
class ColorCamera : public NodeCRTP<Node, ColorCamera, ColorCameraProperties> {
 public:
  constexpr static const char* NAME = "ColorCamera";
  ColorCamera(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId);
  ColorCamera(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
              std::unique_ptr<Properties> props);

  Input inputConfig{*this,
                    "inputConfig",
                    Input::Type::SReceiver,
                    false,
                    8,
                    {{DatatypeEnum::ImageManipConfig, false}}};
  // A full queue of 8 makes the sender wait, whereas a full inputConfig drops an old message.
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
  Output frameEvent{*this, "frameEvent", Output::Type::MSender, {{DatatypeEnum::ImgFrame, false}}};

  void setBoardSocket(CameraBoardSocket boardSocket);
  CameraBoardSocket getBoardSocket() const;
  void setCamera(std::string name);
  std::string getCamera() const;
  [[deprecated("Use 'setBoardSocket()' instead")]] void setCamId(int64_t id);
  void setImageOrientation(CameraImageOrientation imageOrientation);
  // Takes an enumerated sensor mode; getResolutionSize() gives the matching size in pixels.
  void setResolution(Properties::SensorResolution resolution);
  Properties::SensorResolution getResolution() const;
  /// n/d on both axes.
  void setIspScale(int numerator, int denominator);
  void setIspScale(std::tuple<int, int> scale);
  // Scales each axis by its own fraction: 2/3 across and 1/2 down turn 1920 x 1080 into 1280 x
  // 540. Unequal fractions change the aspect ratio.
  void setIspScale(int horizNum, int horizDenom, int vertNum, int vertDenom);
  void setIspScale(std::tuple<int, int> horizScale, std::tuple<int, int> vertScale);
  void setFps(float fps);
  float getFps() const;
  void setPreviewSize(int width, int height);
  void setPreviewSize(std::tuple<int, int> size);
  void setVideoSize(int width, int height);
  void setVideoSize(std::tuple<int, int> size);
  void setStillSize(int width, int height);
  void setStillSize(std::tuple<int, int> size);
  void setColorOrder(ColorCameraProperties::ColorOrder colorOrder);
  // True keeps the channels of each pixel together; false stores each channel as a separate plane.
  // A consumer that assumes the other layout reads scrambled colours.
  void setInterleaved(bool interleaved);
  // FP16 takes two bytes per value, so a 300 x 300 preview with three channels grows from 270,000
  // to 540,000 bytes.
  void setFp16(bool fp16);
  std::tuple<int, int> getResolutionSize() const;
  int getResolutionWidth() const;
  int getResolutionHeight() const;
  /// Sensor size after the ISP scale.
  std::tuple<int, int> getIspSize() const;
  // Rounds up as getScaledSize() does: a width of 1000 at 1/3 gives 334, not 333.
  int getIspWidth() const;
  int getIspHeight() const;
  std::tuple<int, int> getVideoSize() const;
  int getVideoWidth() const;
  int getVideoHeight() const;
  /// ceil(input * num / denom).
  int getScaledSize(int input, int num, int denom) const;
  /// Throws std::invalid_argument unless x and y lie in [0, 1).
  void setSensorCrop(float x, float y);
  void setPreviewKeepAspectRatio(bool keep);
  void setRawOutputPacked(bool packed);
  [[deprecated("setIsp3aFps is unstable")]] void setIsp3aFps(int isp3aFps);
};

}  // namespace node
}  // namespace dai
