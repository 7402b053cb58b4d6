#pragma once
#include <chrono>
#include <tuple>

#include "depthai-shared/datatype/RawImgFrame.hpp"
#include "depthai/build/config.hpp"
#include "depthai/common/CameraExposureOffset.hpp"
#include "depthai/pipeline/datatype/Buffer.hpp"

#ifdef DEPTHAI_HAVE_OPENCV_SUPPORT
#include <opencv2/core/mat.hpp>
#endif

namespace dai {

/// Image frame. Device timestamps mark the end of the exposure; the offset overloads move them to
/// its start or middle using the frame's exposure time.
class ImgFrame : public Buffer {
  std::shared_ptr<RawBuffer> serialize() const override;
  RawImgFrame& img;

 public:
  using Type = RawImgFrame::Type;
  using Specs = RawImgFrame::Specs;
  using CameraSettings = RawImgFrame::CameraSettings;
  using Buffer::getTimestamp;
  using Buffer::getTimestampDevice;

  ImgFrame();
  explicit ImgFrame(std::shared_ptr<RawImgFrame> ptr);
  virtual ~ImgFrame() = default;

  std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration>
  getTimestamp(CameraExposureOffset offset) const;
  std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration>
  getTimestampDevice(CameraExposureOffset offset) const;
  unsigned int getInstanceNum() const;
  unsigned int getCategory() const;
  unsigned int getWidth() const;
  unsigned int getHeight() const;
  Type getType() const;
  std::chrono::microseconds getExposureTime() const;
  int getSensitivity() const;
  int getColorTemperature() const;
  int getLensPosition() const;
  float getLensPositionRaw() const;

  ImgFrame& setTimestamp(
      std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration> ts);
  ImgFrame& setTimestampDevice(
      std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration> ts);
  ImgFrame& setInstanceNum(unsigned int instance);
  ImgFrame& setCategory(unsigned int category);
  ImgFrame& setSequenceNum(int64_t seq);
  ImgFrame& setWidth(unsigned int width);
  ImgFrame& setHeight(unsigned int height);
  ImgFrame& setSize(unsigned int width, unsigned int height);
  ImgFrame& setSize(std::tuple<unsigned int, unsigned int> size);
  ImgFrame& setType(Type type);

#ifdef DEPTHAI_HAVE_OPENCV_SUPPORT
  // Provided by depthai::opencv.
  /// Copies the matrix into the frame (GRAY8 for 8-bit single channel, RAW16 for 16-bit, BGR888i
  /// for 8-bit three channel).
  ImgFrame& setFrame(cv::Mat frame);
  /// A view (or a copy) of the pixels; empty for a compressed frame.
  cv::Mat getFrame(bool copy = false);
  /// A displayable copy: decoded for BITSTREAM frames.
  cv::Mat getCvFrame();
#endif
};

}  // namespace dai
