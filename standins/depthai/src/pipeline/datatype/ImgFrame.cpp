/*
 * Presents a raw image frame: its geometry, pixel type, camera settings and timestamps. Geometry
 * setters keep the row stride in step with width and pixel type, but leave the payload alone, so
 * the caller has to size the data to match. Timestamps go through Buffer, and the overloads taking
 * an exposure offset move the stored stamp back using the frame's own exposure time.
 */
#include "depthai/pipeline/datatype/ImgFrame.hpp"

namespace dai {

ImgFrame::ImgFrame() : ImgFrame(std::make_shared<RawImgFrame>()) {}
// The cast reads *raw because ptr has already been moved into the base. ptr must not be null,
// since it is dereferenced here.
ImgFrame::ImgFrame(std::shared_ptr<RawImgFrame> ptr)
    : Buffer(std::move(ptr)), img(static_cast<RawImgFrame&>(*raw)) {}

std::shared_ptr<RawBuffer> ImgFrame::serialize() const {
  return raw;
}

namespace {
// Stored stamps mark the end of the exposure.
std::chrono::steady_clock::time_point apply_offset(std::chrono::steady_clock::time_point end,
                                                   std::chrono::microseconds exposure,
                                                   CameraExposureOffset offset) {
  switch (offset) {
    case CameraExposureOffset::START:
      return end - exposure;
    case CameraExposureOffset::MIDDLE:
      // Converting to clock ticks before halving keeps the odd half microsecond: on a nanosecond
      // clock 33333 us gives 16666500 ns, where halving first would give 16666000.
      return end - std::chrono::duration_cast<std::chrono::steady_clock::duration>(exposure) / 2;
    case CameraExposureOffset::END:
    default:
      return end;
  }
}
}  // namespace

std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration>
ImgFrame::getTimestamp(CameraExposureOffset offset) const {
  return apply_offset(getTimestamp(), getExposureTime(), offset);
}
std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration>
ImgFrame::getTimestampDevice(CameraExposureOffset offset) const {
  return apply_offset(getTimestampDevice(), getExposureTime(), offset);
}

unsigned int ImgFrame::getInstanceNum() const {
  return img.instanceNum;
}
unsigned int ImgFrame::getCategory() const {
  return img.category;
}
unsigned int ImgFrame::getWidth() const {
  return img.fb.width;
}
unsigned int ImgFrame::getHeight() const {
  return img.fb.height;
}
ImgFrame::Type ImgFrame::getType() const {
  return img.fb.type;
}
std::chrono::microseconds ImgFrame::getExposureTime() const {
  return std::chrono::microseconds(img.cam.exposureTimeUs);
}
int ImgFrame::getSensitivity() const {
  return img.cam.sensitivityIso;
}
int ImgFrame::getColorTemperature() const {
  return img.cam.wbColorTemp;
}
int ImgFrame::getLensPosition() const {
  return img.cam.lensPosition;
}
float ImgFrame::getLensPositionRaw() const {
  return img.cam.lensPositionRaw;
}

// The qualified call is needed, as a plain setTimestamp(ts) would call this method again without
// end. Returning ImgFrame& lets frame setters follow in the same chain.
ImgFrame& ImgFrame::setTimestamp(std::chrono::steady_clock::time_point ts) {
  Buffer::setTimestamp(ts);
  return *this;
}
ImgFrame& ImgFrame::setTimestampDevice(std::chrono::steady_clock::time_point ts) {
  Buffer::setTimestampDevice(ts);
  return *this;
}
ImgFrame& ImgFrame::setInstanceNum(unsigned int instance) {
  img.instanceNum = instance;
  return *this;
}
ImgFrame& ImgFrame::setCategory(unsigned int category) {
  img.category = category;
  return *this;
}
ImgFrame& ImgFrame::setSequenceNum(int64_t seq) {
  Buffer::setSequenceNum(seq);
  return *this;
}
ImgFrame& ImgFrame::setWidth(unsigned int width) {
  img.fb.width = width;
  // Stride is in bytes: a width of 640 with 3 bytes per pixel gives 1920. It uses the type current
  // at this moment.
  img.fb.stride = width * static_cast<unsigned>(RawImgFrame::typeToBpp(img.fb.type));
  return *this;
}
ImgFrame& ImgFrame::setHeight(unsigned int height) {
  img.fb.height = height;
  return *this;
}
ImgFrame& ImgFrame::setSize(unsigned int width, unsigned int height) {
  setWidth(width);
  return setHeight(height);
}
ImgFrame& ImgFrame::setSize(std::tuple<unsigned int, unsigned int> size) {
  return setSize(std::get<0>(size), std::get<1>(size));
}
// Recomputes the stride from the stored width, so type and width may be set in either order with
// the same result.
ImgFrame& ImgFrame::setType(Type type) {
  img.fb.type = type;
  img.fb.bytesPP = static_cast<unsigned>(RawImgFrame::typeToBpp(type));
  img.fb.stride = img.fb.width * img.fb.bytesPP;
  return *this;
}

}  // namespace dai
