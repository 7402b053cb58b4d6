/*
 * Holds the settings of a color camera node and works out the image sizes that follow from them. A
 * resolution setting maps to a sensor size, the ISP scale reduces that to the ISP size, and a
 * video dimension left on AUTO takes the ISP value. These sizes are computed at each call, so a
 * later change of resolution or scale shows at once. Setters only store values, apart from the
 * sensor crop, which is range checked.
 */
#include "depthai/pipeline/node/ColorCamera.hpp"

#include <stdexcept>

namespace dai {
namespace node {

namespace {
std::tuple<int, int> resolution_size(ColorCameraProperties::SensorResolution r) {
  using R = ColorCameraProperties::SensorResolution;
  switch (r) {
    case R::THE_1080_P:
      return {1920, 1080};
    case R::THE_4_K:
      return {3840, 2160};
    case R::THE_12_MP:
      return {4056, 3040};
    case R::THE_13_MP:
      return {4208, 3120};
    case R::THE_720_P:
      return {1280, 720};
    case R::THE_800_P:
      return {1280, 800};
    case R::THE_1200_P:
      return {1920, 1200};
    case R::THE_5_MP:
      return {2592, 1944};
    case R::THE_4000X3000:
      return {4000, 3000};
    case R::THE_5312X6000:
      return {5312, 6000};
    case R::THE_48_MP:
      return {8000, 6000};
    case R::THE_1440X1080:
      return {1440, 1080};
    case R::THE_1352X1012:
      return {1352, 1012};
    case R::THE_2024X1520:
      return {2024, 1520};
  }
  // Reached for a value outside the listed enumerators, such as one made by a cast; it falls back
  // to the 1080p size.
  return {1920, 1080};
}
}  // namespace

ColorCamera::ColorCamera(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId)
    : NodeCRTP(par, nodeId) {}
ColorCamera::ColorCamera(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
                         std::unique_ptr<Properties> props)
    : NodeCRTP(par, nodeId, std::move(props)) {}

void ColorCamera::setBoardSocket(CameraBoardSocket s) {
  properties.boardSocket = s;
}
CameraBoardSocket ColorCamera::getBoardSocket() const {
  return properties.boardSocket;
}
void ColorCamera::setCamera(std::string name) {
  properties.cameraName = std::move(name);
}
std::string ColorCamera::getCamera() const {
  return properties.cameraName;
}
// Writes the same field as setBoardSocket(), so the later of the two calls wins. The id is cast
// without a range check.
void ColorCamera::setCamId(int64_t id) {
  properties.boardSocket = static_cast<CameraBoardSocket>(id);
}
void ColorCamera::setImageOrientation(CameraImageOrientation o) {
  properties.imageOrientation = o;
}
void ColorCamera::setResolution(Properties::SensorResolution r) {
  properties.resolution = r;
}
ColorCamera::Properties::SensorResolution ColorCamera::getResolution() const {
  return properties.resolution;
}
// Applies one ratio to both axes. The other overloads also end in the four-int version, the one
// place where the scale is stored.
void ColorCamera::setIspScale(int numerator, int denominator) {
  setIspScale(numerator, denominator, numerator, denominator);
}
void ColorCamera::setIspScale(std::tuple<int, int> scale) {
  setIspScale(std::get<0>(scale), std::get<1>(scale));
}
void ColorCamera::setIspScale(int hn, int hd, int vn, int vd) {
  properties.ispScale.horizNumerator = hn;
  properties.ispScale.horizDenominator = hd;
  properties.ispScale.vertNumerator = vn;
  properties.ispScale.vertDenominator = vd;
}
void ColorCamera::setIspScale(std::tuple<int, int> h, std::tuple<int, int> v) {
  setIspScale(std::get<0>(h), std::get<1>(h), std::get<0>(v), std::get<1>(v));
}
void ColorCamera::setFps(float fps) {
  properties.fps = fps;
}
float ColorCamera::getFps() const {
  return properties.fps;
}
// Stored as unsigned, so a negative size would turn into a very large one.
void ColorCamera::setPreviewSize(int w, int h) {
  properties.previewWidth = static_cast<uint32_t>(w);
  properties.previewHeight = static_cast<uint32_t>(h);
}
void ColorCamera::setPreviewSize(std::tuple<int, int> s) {
  setPreviewSize(std::get<0>(s), std::get<1>(s));
}
// Passing Properties::AUTO for a dimension makes its getter follow the ISP size again. Explicit
// sizes are not compared with the ISP size.
void ColorCamera::setVideoSize(int w, int h) {
  properties.videoWidth = w;
  properties.videoHeight = h;
}
void ColorCamera::setVideoSize(std::tuple<int, int> s) {
  setVideoSize(std::get<0>(s), std::get<1>(s));
}
void ColorCamera::setStillSize(int w, int h) {
  properties.stillWidth = w;
  properties.stillHeight = h;
}
void ColorCamera::setStillSize(std::tuple<int, int> s) {
  setStillSize(std::get<0>(s), std::get<1>(s));
}
void ColorCamera::setColorOrder(ColorCameraProperties::ColorOrder c) {
  properties.colorOrder = c;
}
void ColorCamera::setInterleaved(bool i) {
  properties.interleaved = i;
}
void ColorCamera::setFp16(bool f) {
  properties.fp16 = f;
}
std::tuple<int, int> ColorCamera::getResolutionSize() const {
  return resolution_size(properties.resolution);
}
int ColorCamera::getResolutionWidth() const {
  return std::get<0>(getResolutionSize());
}
int ColorCamera::getResolutionHeight() const {
  return std::get<1>(getResolutionSize());
}
// Rounds up: the 3040 rows of the 12 MP mode at 1/3 give 3039 / 3 + 1 = 1014, not 1013. A
// numerator or denominator of zero or less returns the input unscaled. The product must fit in an
// int.
int ColorCamera::getScaledSize(int input, int num, int denom) const {
  if (denom <= 0 || num <= 0) return input;
  return (input * num - 1) / denom + 1;
}
std::tuple<int, int> ColorCamera::getIspSize() const {
  return {getIspWidth(), getIspHeight()};
}
// Uses the horizontal ratio, while getIspHeight() uses the vertical one. At 1080p with a scale of
// 2/3 they give 3839 / 3 + 1 = 1280 and 2159 / 3 + 1 = 720.
int ColorCamera::getIspWidth() const {
  return getScaledSize(getResolutionWidth(), properties.ispScale.horizNumerator,
                       properties.ispScale.horizDenominator);
}
int ColorCamera::getIspHeight() const {
  return getScaledSize(getResolutionHeight(), properties.ispScale.vertNumerator,
                       properties.ispScale.vertDenominator);
}
std::tuple<int, int> ColorCamera::getVideoSize() const {
  return {getVideoWidth(), getVideoHeight()};
}
// Width and height are resolved separately, so one can be fixed while the other stays on AUTO.
int ColorCamera::getVideoWidth() const {
  return properties.videoWidth == Properties::AUTO ? getIspWidth() : properties.videoWidth;
}
int ColorCamera::getVideoHeight() const {
  return properties.videoHeight == Properties::AUTO ? getIspHeight() : properties.videoHeight;
}
void ColorCamera::setSensorCrop(float x, float y) {
  // Written as negated ranges so that NaN, which fails every comparison, is rejected too. Both
  // values are tested before either is stored, so a throw leaves the old crop unchanged. 0 is
  // allowed and 1 is not.
  if (!(x >= 0.0f && x < 1.0f) || !(y >= 0.0f && y < 1.0f))
    throw std::invalid_argument("Sensor crop x and y must be in range [0, 1)");
  properties.sensorCropX = x;
  properties.sensorCropY = y;
}
void ColorCamera::setPreviewKeepAspectRatio(bool keep) {
  properties.previewKeepAspectRatio = keep;
}
void ColorCamera::setRawOutputPacked(bool packed) {
  properties.rawPacked = packed;
}
void ColorCamera::setIsp3aFps(int isp3aFps) {
  properties.isp3aFps = isp3aFps;
}

}  // namespace node
}  // namespace dai
