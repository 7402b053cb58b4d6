/*
 * Answers camera geometry questions from one calibration record, eepromData, which the setters
 * edit in place and the getters read. Intrinsics are scaled and cropped on a copy of the stored
 * matrix. Extrinsics are stored as single links from one camera to the next, so a transform
 * between two cameras is found by following the links from both until they share a camera, then
 * joining one path with the inverse of the other. IMU transforms add one more link on top of that.
 * Matrix work is done in double and returned as float.
 */
#include "depthai/device/CalibrationHandler.hpp"

#include <array>
#include <cmath>
#include <stdexcept>

namespace dai {

namespace {

using Mat4 = std::array<std::array<double, 4>, 4>;

Mat4 identity4() {
  Mat4 m{};
  for (int i = 0; i < 4; ++i)
    m[i][i] = 1.0;
  return m;
}

// Applied to a point, the product performs b first and then a, so callers put the later transform
// on the left.
Mat4 multiply(const Mat4& a, const Mat4& b) {
  Mat4 c{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k)
        c[i][j] += a[i][k] * b[k][j];
  return c;
}

// Inverse of a rigid transform [R t; 0 1]: [R^T -R^T t; 0 1].
Mat4 invert_rigid(const Mat4& m) {
  Mat4 r = identity4();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[i][j] = m[j][i];
  // The translation column is -R^T t, and m[j][i] reads R transposed. With a 90 degree turn about
  // z and t = (5, 0, 0) the result is (0, 5, 0). This holds only while the 3x3 part is a pure
  // rotation; a scaled or skewed matrix would need a general inverse.
  for (int i = 0; i < 3; ++i) {
    r[i][3] = 0.0;
    for (int j = 0; j < 3; ++j)
      r[i][3] -= m[j][i] * m[j][3];
  }
  return r;
}

// The outer size is tested first, so short-circuiting keeps m[0] to m[2] from being read on an
// empty or short matrix.
bool is3x3(const std::vector<std::vector<float>>& m) {
  return m.size() == 3 && m[0].size() == 3 && m[1].size() == 3 && m[2].size() == 3;
}

// p_to = R p_from + t (cm) of one stored extrinsic.
Mat4 to_matrix(const Extrinsics& e, bool useSpecTranslation) {
  // The loops below index the rotation without bounds checks, so its shape has to be settled here.
  if (!is3x3(e.rotationMatrix))
    throw std::runtime_error("Extrinsic rotation matrix is missing or not 3x3");
  Mat4 m = identity4();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      m[i][j] = e.rotationMatrix[i][j];
  const Point3f& t = useSpecTranslation ? e.specTranslation : e.translation;
  // An all-zero design translation counts as not stored, so it raises an error instead of passing
  // for a zero offset. The measured translation gets no such test and may be zero.
  if (useSpecTranslation && t.x == 0.f && t.y == 0.f && t.z == 0.f)
    throw std::runtime_error(
        "Cannot use the design translation: the board design value is not stored");
  m[0][3] = t.x;
  m[1][3] = t.y;
  m[2][3] = t.z;
  return m;
}

std::vector<std::vector<float>> to_vector(const Mat4& m) {
  std::vector<std::vector<float>> out(4, std::vector<float>(4));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      out[i][j] = static_cast<float>(m[i][j]);
  return out;
}

// One stop on the walk along the extrinsic links, with the transform accumulated up to it.
struct ChainStep {
  CameraBoardSocket socket;
  Mat4 fromStart;  // maps points of the chain's first camera into `socket`
};

// The cameras reachable from `start` by following the stored extrinsic links.
std::vector<ChainStep> chain_from(const EepromData& data, CameraBoardSocket start,
                                  bool useSpecTranslation) {
  // The start camera is its own first entry with an identity transform, so a query can meet at the
  // source or the destination itself.
  std::vector<ChainStep> chain{{start, identity4()}};
  CameraBoardSocket cur = start;
  // The step limit ends the walk when links form a ring. With two cameras pointing at each other
  // the loop makes three steps and stops; the repeated entries do no harm because the search takes
  // the first match.
  for (std::size_t guard = 0; guard < data.cameraData.size() + 1; ++guard) {
    const auto it = data.cameraData.find(cur);
    if (it == data.cameraData.end()) break;
    const Extrinsics& e = it->second.extrinsics;
    // AUTO marks a camera without an onward link, and a link to itself would add nothing, so both
    // end the chain.
    if (e.toCameraSocket == CameraBoardSocket::AUTO || e.toCameraSocket == cur) break;
    // The new link goes on the left because it acts after the steps gathered so far. The target is
    // added even when it has no record of its own; the lookup on the next pass then ends the walk.
    // A link with an unusable rotation or design translation throws here, even if the cameras
    // sought would have met earlier in the chain.
    chain.push_back(
        {e.toCameraSocket, multiply(to_matrix(e, useSpecTranslation), chain.back().fromStart)});
    cur = e.toCameraSocket;
  }
  return chain;
}

}  // namespace

CalibrationHandler::CalibrationHandler(EepromData data) : eepromData(std::move(data)) {}

dai::EepromData CalibrationHandler::getEepromData() const {
  return eepromData;
}

// Works in the order resize, then crop, so the crop corners are pixels of the resized image. A
// size of -1 means not given, and four zero corner values mean no crop. An unknown camera makes
// at() throw std::out_of_range, while the other failures here are std::runtime_error.
std::vector<std::vector<float>> CalibrationHandler::getCameraIntrinsics(
    CameraBoardSocket cameraId, int resizeWidth, int resizeHeight, Point2f topLeftPixelId,
    Point2f bottomRightPixelId, bool keepAspectRatio) const {
  if (eepromData.version < 4)
    throw std::runtime_error(
        "Your device contains old calibration which doesn't include Intrinsic data. Please "
        "recalibrate your camera");
  const CameraInfo& info = eepromData.cameraData.at(cameraId);
  // A zero focal length or image size counts as no calibration; the size is also a divisor further
  // down.
  if (!is3x3(info.intrinsicMatrix) || info.intrinsicMatrix[0][0] == 0.f || info.width == 0 ||
      info.height == 0)
    throw std::runtime_error(
        "There is no Intrinsic matrix available for the the requested cameraID");
  // Scaling and cropping change this copy, so the stored calibration keeps its full-resolution
  // values.
  std::vector<std::vector<float>> K = info.intrinsicMatrix;
  if (resizeWidth != -1 || resizeHeight != -1) {
    // A single missing side follows from the stored aspect ratio in integer arithmetic, rounding
    // down: for a 1920x1080 calibration and a height of 400, the width becomes 711.
    if (resizeWidth == -1) resizeWidth = info.width * resizeHeight / info.height;
    if (resizeHeight == -1) resizeHeight = info.height * resizeWidth / info.width;
    // Checked after the missing side is filled in, since a tiny given side can round the derived
    // one down to 0.
    if (resizeWidth <= 0 || resizeHeight <= 0)
      throw std::runtime_error("Invalid resize size: width and height must be positive");
    const float sx = static_cast<float>(resizeWidth) / info.width;
    const float sy = static_cast<float>(resizeHeight) / info.height;
    if (keepAspectRatio) {
      // One scale that covers the target; the excess is cropped equally on both sides.
      const float s = std::max(sx, sy);
      // For 1920x1080 resized to 640x480 the scales are 0.333 and 0.444, so s is 0.444 and the
      // image becomes 853.3 wide. Half of the 213.3 excess, 106.7, comes off the principal point:
      // 960 goes to 426.7 and then to 320, still the centre. The height fits exactly, so 540
      // simply becomes 240.
      K[0][0] *= s;
      K[1][1] *= s;
      K[0][2] = K[0][2] * s - (info.width * s - resizeWidth) / 2.0f;
      K[1][2] = K[1][2] * s - (info.height * s - resizeHeight) / 2.0f;
    } else {
      // Each axis is stretched on its own to fill the target, so fx and fy can end up with a
      // different ratio than before.
      K[0][0] *= sx;
      K[0][2] *= sx;
      K[1][1] *= sy;
      K[1][2] *= sy;
    }
  } else {
    // The crop check below compares against the resize values, so without a resize they must hold
    // the stored size rather than -1.
    resizeWidth = info.width;
    resizeHeight = info.height;
  }
  const bool crop = bottomRightPixelId.x != 0.f || bottomRightPixelId.y != 0.f ||
                    topLeftPixelId.x != 0.f || topLeftPixelId.y != 0.f;
  if (crop) {
    if (topLeftPixelId.x > bottomRightPixelId.x || topLeftPixelId.y > bottomRightPixelId.y)
      throw std::runtime_error("Invalid Crop ratio.");
    if (topLeftPixelId.x < 0.f || topLeftPixelId.y < 0.f || bottomRightPixelId.x > resizeWidth ||
        bottomRightPixelId.y > resizeHeight)
      throw std::runtime_error(
          "Invalid Crop size. Crop width or height is more than the original resized height and "
          "width");
    // Cropping moves the origin, not the focal length: with a top left corner of (0, 40), a
    // principal point y of 400 becomes 360.
    K[0][2] -= topLeftPixelId.x;
    K[1][2] -= topLeftPixelId.y;
  }
  return K;
}

std::vector<std::vector<float>> CalibrationHandler::getCameraIntrinsics(
    CameraBoardSocket cameraId, Size2f destShape, Point2f topLeftPixelId,
    Point2f bottomRightPixelId, bool keepAspectRatio) const {
  // The casts drop fractions, so 640.9 asks for 640, while -1 still arrives as the marker for a
  // side not given.
  return getCameraIntrinsics(cameraId, static_cast<int>(destShape.width),
                             static_cast<int>(destShape.height), topLeftPixelId, bottomRightPixelId,
                             keepAspectRatio);
}

std::vector<std::vector<float>> CalibrationHandler::getCameraIntrinsics(
    CameraBoardSocket cameraId, std::tuple<int, int> destShape, Point2f topLeftPixelId,
    Point2f bottomRightPixelId, bool keepAspectRatio) const {
  return getCameraIntrinsics(cameraId, std::get<0>(destShape), std::get<1>(destShape),
                             topLeftPixelId, bottomRightPixelId, keepAspectRatio);
}

std::tuple<std::vector<std::vector<float>>, int, int> CalibrationHandler::getDefaultIntrinsics(
    CameraBoardSocket cameraId) const {
  const CameraInfo& info = eepromData.cameraData.at(cameraId);
  return {getCameraIntrinsics(cameraId), info.width, info.height};
}

std::vector<float> CalibrationHandler::getDistortionCoefficients(CameraBoardSocket cameraId) const {
  const auto it = eepromData.cameraData.find(cameraId);
  if (it == eepromData.cameraData.end())
    throw std::runtime_error(
        "There is no Camera data available corresponding to the requested "
        "cameraID");
  std::vector<float> d = it->second.distortionCoeff;
  // Callers get a fixed length per model: 4 values for fisheye, 14 otherwise. Shorter stored lists
  // are padded with zeros and longer ones cut, so five stored values on a non-fisheye camera come
  // back followed by nine zeros.
  const std::size_t n = it->second.cameraType == CameraModel::Fisheye ? 4 : 14;
  d.resize(n, 0.f);
  return d;
}

// Prefers the design value when asked for and stored as positive; otherwise the angle is computed
// from the intrinsics.
float CalibrationHandler::getFov(CameraBoardSocket cameraId, bool useSpec) const {
  const CameraInfo& info = eepromData.cameraData.at(cameraId);
  if (useSpec && info.specHfovDeg > 0.f) return info.specHfovDeg;
  const auto K = getCameraIntrinsics(cameraId);
  // Half the width over the focal length is the tangent of half the angle. A width of 1280 with fx
  // = 640 gives atan(1) = 45 degrees, so 90 in total. Width and fx must belong to the same
  // resolution.
  return static_cast<float>(2.0 * std::atan(info.width / (2.0 * K[0][0])) * 180.0 / M_PI);
}

uint8_t CalibrationHandler::getLensPosition(CameraBoardSocket cameraId) const {
  return eepromData.cameraData.at(cameraId).lensPosition;
}

CameraModel CalibrationHandler::getDistortionModel(CameraBoardSocket cameraId) const {
  return eepromData.cameraData.at(cameraId).cameraType;
}

std::vector<std::vector<float>> CalibrationHandler::getCameraExtrinsics(
    CameraBoardSocket srcCamera, CameraBoardSocket dstCamera, bool useSpecTranslation) const {
  if (!eepromData.cameraData.count(srcCamera) || !eepromData.cameraData.count(dstCamera))
    throw std::runtime_error(
        "There is no Camera data available corresponding to the requested "
        "source or destination cameraId");
  // Both chains run towards the cameras they link to, so neither camera needs a direct link to the
  // other.
  const auto a = chain_from(eepromData, srcCamera, useSpecTranslation);
  const auto b = chain_from(eepromData, dstCamera, useSpecTranslation);
  // Meet where the two chains first share a camera: src -> X and dst -> X.
  for (const auto& sa : a)
    for (const auto& sb : b)
      if (sa.socket == sb.socket)
        return to_vector(multiply(invert_rigid(sb.fromStart), sa.fromStart));
  throw std::runtime_error(
      "Extrinsic connection between the requested cameraId's doesn't exist. "
      "Please recalibrate or modify your calibration data");
}

std::vector<float> CalibrationHandler::getCameraTranslationVector(CameraBoardSocket srcCamera,
                                                                  CameraBoardSocket dstCamera,
                                                                  bool useSpecTranslation) const {
  // The fourth column of the transform is where the source camera's origin lies in destination
  // coordinates, in the stored unit of centimetres.
  const auto T = getCameraExtrinsics(srcCamera, dstCamera, useSpecTranslation);
  return {T[0][3], T[1][3], T[2][3]};
}

float CalibrationHandler::getBaselineDistance(CameraBoardSocket cam1, CameraBoardSocket cam2,
                                              bool useSpecTranslation) const {
  // The length is the same whichever camera is given first, because inverting a rigid transform
  // only turns and negates its translation.
  const auto t = getCameraTranslationVector(cam1, cam2, useSpecTranslation);
  return std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
}

std::vector<std::vector<float>> CalibrationHandler::getImuToCameraExtrinsics(
    CameraBoardSocket cameraId, bool useSpecTranslation) const {
  const Extrinsics& e = eepromData.imuExtrinsics;
  // Tested ahead of to_matrix so that an absent IMU calibration gets its own message instead of
  // the general one about extrinsics.
  if (!is3x3(e.rotationMatrix) || e.toCameraSocket == CameraBoardSocket::AUTO)
    throw std::runtime_error("IMU calibration data is not available on device yet.");
  const Mat4 imuToCam = to_matrix(e, useSpecTranslation);
  if (e.toCameraSocket == cameraId) return to_vector(imuToCam);
  // The IMU is tied to one camera only; for another one the camera link is applied after the IMU
  // link, hence its place on the left in the product.
  const auto camToCam = getCameraExtrinsics(e.toCameraSocket, cameraId, useSpecTranslation);
  Mat4 m{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      m[i][j] = camToCam[i][j];
  return to_vector(multiply(m, imuToCam));
}

std::vector<std::vector<float>> CalibrationHandler::getCameraToImuExtrinsics(
    CameraBoardSocket cameraId, bool useSpecTranslation) const {
  const auto T = getImuToCameraExtrinsics(cameraId, useSpecTranslation);
  Mat4 m{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      m[i][j] = T[i][j];
  // Inverts the opposite direction instead of storing a second transform, so the two directions
  // agree up to float rounding.
  return to_vector(invert_rigid(m));
}

std::vector<std::vector<float>> CalibrationHandler::getStereoRightRectificationRotation() const {
  // The stereo setters store the rotation unchecked, so its shape is verified when it is read.
  if (!is3x3(eepromData.stereoRectificationData.rectifiedRotationRight))
    throw std::runtime_error("Rectified Rotation Matrix Doesn't exist ");
  return eepromData.stereoRectificationData.rectifiedRotationRight;
}

std::vector<std::vector<float>> CalibrationHandler::getStereoLeftRectificationRotation() const {
  if (!is3x3(eepromData.stereoRectificationData.rectifiedRotationLeft))
    throw std::runtime_error("Rectified Rotation Matrix Doesn't exist ");
  return eepromData.stereoRectificationData.rectifiedRotationLeft;
}

dai::CameraBoardSocket CalibrationHandler::getStereoLeftCameraId() const {
  return eepromData.stereoRectificationData.leftCameraSocket;
}
dai::CameraBoardSocket CalibrationHandler::getStereoRightCameraId() const {
  return eepromData.stereoRectificationData.rightCameraSocket;
}

void CalibrationHandler::setBoardInfo(std::string boardName, std::string boardRev) {
  eepromData.boardName = std::move(boardName);
  eepromData.boardRev = std::move(boardRev);
}
void CalibrationHandler::setDeviceName(std::string deviceName) {
  eepromData.deviceName = std::move(deviceName);
}
void CalibrationHandler::setProductName(std::string productName) {
  eepromData.productName = std::move(productName);
}
// Creates the camera's record if there is none yet. The matrix is checked first, so a rejected one
// leaves the calibration untouched.
void CalibrationHandler::setCameraIntrinsics(CameraBoardSocket cameraId,
                                             std::vector<std::vector<float>> intrinsics, int width,
                                             int height) {
  if (!is3x3(intrinsics)) throw std::runtime_error("Intrinsic Matrix size should always be 3x3 ");
  CameraInfo& info = eepromData.cameraData[cameraId];
  info.intrinsicMatrix = std::move(intrinsics);
  // Sizes are held in 16 bits, so width and height must lie between 0 and 65535.
  info.width = static_cast<uint16_t>(width);
  info.height = static_cast<uint16_t>(height);
}
void CalibrationHandler::setDistortionCoefficients(CameraBoardSocket cameraId,
                                                   std::vector<float> coefficients) {
  eepromData.cameraData[cameraId].distortionCoeff = std::move(coefficients);
}
void CalibrationHandler::setCameraType(CameraBoardSocket cameraId, CameraModel cameraModel) {
  eepromData.cameraData[cameraId].cameraType = cameraModel;
}
void CalibrationHandler::setCameraExtrinsics(CameraBoardSocket srcCameraId,
                                             CameraBoardSocket destCameraId,
                                             std::vector<std::vector<float>> rotationMatrix,
                                             std::vector<float> translation,
                                             std::vector<float> specTranslation) {
  if (!is3x3(rotationMatrix) || translation.size() != 3 || specTranslation.size() != 3)
    throw std::runtime_error("Rotation must be 3x3 and translations 3x1");
  // A camera has room for one outgoing link, so a second call for the same source replaces the
  // first. Only the source gets a record; the destination needs its own before getCameraExtrinsics
  // accepts it.
  Extrinsics& e = eepromData.cameraData[srcCameraId].extrinsics;
  e.rotationMatrix = std::move(rotationMatrix);
  e.translation = {translation[0], translation[1], translation[2]};
  e.specTranslation = {specTranslation[0], specTranslation[1], specTranslation[2]};
  e.toCameraSocket = destCameraId;
}
void CalibrationHandler::setStereoLeft(CameraBoardSocket cameraId,
                                       std::vector<std::vector<float>> rectifiedRotation) {
  eepromData.stereoRectificationData.leftCameraSocket = cameraId;
  eepromData.stereoRectificationData.rectifiedRotationLeft = std::move(rectifiedRotation);
}
void CalibrationHandler::setStereoRight(CameraBoardSocket cameraId,
                                        std::vector<std::vector<float>> rectifiedRotation) {
  eepromData.stereoRectificationData.rightCameraSocket = cameraId;
  eepromData.stereoRectificationData.rectifiedRotationRight = std::move(rectifiedRotation);
}

// Checks that links lead to cameras with a record. An empty calibration passes, and neither matrix
// contents nor connectivity between cameras is examined.
bool CalibrationHandler::validateCameraArray() const {
  for (const auto& kv : eepromData.cameraData) {
    const CameraBoardSocket to = kv.second.extrinsics.toCameraSocket;
    if (to != CameraBoardSocket::AUTO && !eepromData.cameraData.count(to)) return false;
  }
  return true;
}

}  // namespace dai
