/*
 * Converts between a frame's byte buffer and OpenCV matrices, with the frame's type and size
 * deciding how the bytes are read back.
 */
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "depthai/pipeline/datatype/ImgFrame.hpp"

namespace dai {

ImgFrame& ImgFrame::setFrame(cv::Mat frame) {
  // The type is settled before any member changes, so a rejected matrix leaves the frame as it
  // was.
  Type type;
  if (frame.type() == CV_8UC1)
    type = Type::GRAY8;
  else if (frame.type() == CV_16UC1)
    type = Type::RAW16;
  else if (frame.type() == CV_8UC3)
    type = Type::BGR888i;
  else
    throw std::invalid_argument(
        "ImgFrame::setFrame: only 8-bit 1 or 3 channel and 16-bit 1 channel");
  const cv::Mat continuous = frame.isContinuous() ? frame : frame.clone();
  getData().assign(continuous.datastart, continuous.dataend);
  setType(type);
  return setSize(static_cast<unsigned>(frame.cols), static_cast<unsigned>(frame.rows));
}

cv::Mat ImgFrame::getFrame(bool copy) {
  int cvType;
  switch (getType()) {
    case Type::GRAY8:
    case Type::RAW8:
      cvType = CV_8UC1;
      break;
    case Type::RAW16:
      cvType = CV_16UC1;
      break;
    case Type::BGR888i:
    case Type::RGB888i:
      cvType = CV_8UC3;
      break;
    default:
      // Types without a matching matrix layout give an empty matrix, not an exception.
      return cv::Mat();
  }
  const cv::Mat view(static_cast<int>(getHeight()), static_cast<int>(getWidth()), cvType);
  // A 640 by 400 BGR frame needs 768000 bytes; extra bytes are accepted.
  if (view.total() * view.elemSize() > getData().size())
    throw std::runtime_error("ImgFrame doesn't have enough data to encode specified frame");
  cv::Mat wrapped(static_cast<int>(getHeight()), static_cast<int>(getWidth()), cvType,
                  getData().data());
  // Without a copy the matrix points into this frame's buffer and must not outlive it.
  return copy ? wrapped.clone() : wrapped;
}

cv::Mat ImgFrame::getCvFrame() {
  if (getType() == Type::BITSTREAM) return cv::imdecode(getData(), cv::IMREAD_UNCHANGED);
  return getFrame(true);
}

}  // namespace dai
