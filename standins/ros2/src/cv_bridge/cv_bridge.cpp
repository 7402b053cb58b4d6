// cv_bridge conversions.
#include "cv_bridge/cv_bridge.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace cv_bridge {

namespace enc = sensor_msgs::image_encodings;

// Converts between ROS image messages and OpenCV matrices, raw or compressed. getCvType maps an
// encoding name to a matrix type, and wrap uses it to lay a matrix over a message's bytes without
// copying. toCvCopy passes such a view, or a decoded matrix, to cvtColor, which returns separate
// pixels; toCvShare returns the view itself when no conversion is needed. Failures that are
// detected here, and OpenCV errors from encoding or decoding, are thrown as this namespace's
// Exception.
int getCvType(const std::string& encoding) {
  if (encoding == enc::BGR8 || encoding == enc::RGB8) return CV_8UC3;
  if (encoding == enc::MONO8) return CV_8UC1;
  if (encoding == enc::RGBA8 || encoding == enc::BGRA8) return CV_8UC4;
  if (encoding == enc::BGR16 || encoding == enc::RGB16) return CV_16UC3;
  if (encoding == enc::MONO16) return CV_16UC1;
  if (encoding == enc::RGBA16 || encoding == enc::BGRA16) return CV_16UC4;
  // A Bayer image has one sample per pixel, so it gets a single channel whose depth follows the
  // encoding.
  if (enc::isBayer(encoding)) return enc::bitDepth(encoding) == 16 ? CV_16UC1 : CV_8UC1;
  // Packed 4:2:2 averages two bytes per pixel, which is stored here as two 8-bit channels.
  if (encoding == enc::YUV422 || encoding == enc::YUV422_YUY2) return CV_8UC2;
  int bits = 0, channels = 0;
  if (enc::parseGenericType(encoding, bits, channels) && channels <= 4) {
    // The letter before the 'C' gives the number kind: "32FC1" yields 'F', which with 32 bits and
    // 1 channel becomes CV_32FC1. A pair not listed below, such as 'F' with 16 bits, leaves depth
    // at -1 and ends in the throw.
    const char kind = encoding[encoding.find('C') - 1];
    int depth = -1;
    if (kind == 'U' && bits == 8) depth = CV_8U;
    if (kind == 'S' && bits == 8) depth = CV_8S;
    if (kind == 'U' && bits == 16) depth = CV_16U;
    if (kind == 'S' && bits == 16) depth = CV_16S;
    if (kind == 'S' && bits == 32) depth = CV_32S;
    if (kind == 'F' && bits == 32) depth = CV_32F;
    if (kind == 'F' && bits == 64) depth = CV_64F;
    if (depth >= 0) return CV_MAKETYPE(depth, channels);
  }
  throw Exception("Unrecognized image encoding [" + encoding + "]");
}

void CvImage::toImageMsg(sensor_msgs::msg::Image& ros_image) const {
  ros_image.header = header;
  ros_image.height = static_cast<uint32_t>(image.rows);
  ros_image.width = static_cast<uint32_t>(image.cols);
  ros_image.encoding = encoding;
  const uint16_t probe = 1;
  // On a little-endian machine the first byte of the value 1 is 1, so the flag becomes false.
  ros_image.is_bigendian = *reinterpret_cast<const uint8_t*>(&probe) == 0;
  // Rows are packed without padding: a bgr8 image 640 pixels wide has a step of 640 * 3 = 1920
  // bytes.
  ros_image.step = static_cast<uint32_t>(image.cols * image.elemSize());
  const size_t size = static_cast<size_t>(ros_image.step) * image.rows;
  ros_image.data.resize(size);
  // A matrix that is a region of a larger one has gaps between its rows, so it must be copied row
  // by row. The size test avoids calling memcpy with pointers that may be null for an empty image.
  if (image.isContinuous()) {
    if (size) std::memcpy(ros_image.data.data(), image.data, size);
  } else {
    for (int r = 0; r < image.rows; ++r) {
      std::memcpy(ros_image.data.data() + static_cast<size_t>(r) * ros_image.step, image.ptr(r),
                  ros_image.step);
    }
  }
}

sensor_msgs::msg::Image::SharedPtr CvImage::toImageMsg() const {
  auto msg = std::make_shared<sensor_msgs::msg::Image>();
  toImageMsg(*msg);
  return msg;
}

void CvImage::toCompressedImageMsg(sensor_msgs::msg::CompressedImage& ros_image,
                                   const Format dst_format) const {
  // Indexed by the Format value, so the order here must follow the enumerators.
  static const char* const names[] = {"bmp", "dib", "jpg", "jpeg", "jpe", "jp2",  "png",
                                      "pbm", "pgm", "ppm", "sr",   "ras", "tiff", "tif"};
  if (dst_format < BMP || dst_format > TIF) throw Exception("Unrecognized image format");
  const std::string format = names[dst_format];
  ros_image.header = header;
  ros_image.format = format;
  cv::Mat source = image;
  // The image encoder expects BGR channel order, so other encodings are converted first, keeping
  // alpha if present. Copying the CvImage copies only the matrix header, not the pixels. An
  // encoding with no route to BGR makes cvtColor throw.
  if (encoding != enc::BGR8 && encoding != enc::BGRA8 && encoding != enc::MONO8 &&
      encoding != enc::MONO16) {
    source =
        cvtColor(std::make_shared<CvImage>(*this), enc::hasAlpha(encoding) ? enc::BGRA8 : enc::BGR8)
            ->image;
  }
  // Encoding goes into a local buffer, so a failure leaves the message's data as it was, although
  // its header and format are already set.
  std::vector<uint8_t> buffer;
  try {
    if (!cv::imencode("." + format, source, buffer)) throw Exception("Image encoding failed");
  } catch (const cv::Exception& e) {
    throw Exception(e.what());
  }
  ros_image.data = std::move(buffer);
}

sensor_msgs::msg::CompressedImage::SharedPtr CvImage::toCompressedImageMsg(
    const Format dst_format) const {
  auto msg = std::make_shared<sensor_msgs::msg::CompressedImage>();
  toCompressedImageMsg(*msg, dst_format);
  return msg;
}

namespace {

// The returned matrix points into the message, so it must not outlive the message's data or be
// written through, as the const_cast hides that the source is const.
cv::Mat wrap(const sensor_msgs::msg::Image& source) {
  const int type = getCvType(source.encoding);
  const size_t row = static_cast<size_t>(source.width) * CV_ELEM_SIZE(type);
  // The matrix constructor cannot check the buffer's length, so this must come first. For bgr8 at
  // 640x480, step must be at least 1920, and with that step data needs 921600 bytes; a larger step
  // is accepted as row padding.
  if (source.step < row || source.data.size() < static_cast<size_t>(source.step) * source.height) {
    throw Exception("Image is wrongly formed: step " + std::to_string(source.step) + ", height " +
                    std::to_string(source.height) + ", data size " +
                    std::to_string(source.data.size()));
  }
  return cv::Mat(static_cast<int>(source.height), static_cast<int>(source.width), type,
                 const_cast<uint8_t*>(source.data.data()), source.step);
}

}  // namespace

// The result never shares pixels with the source. An empty or equal encoding gives a clone under
// the source's name, a matching non-colour layout gives a clone under the new name, and the rest
// must be in the table.
CvImagePtr cvtColor(const CvImageConstPtr& source, const std::string& encoding) {
  auto out = std::make_shared<CvImage>();
  out->header = source->header;
  out->encoding = encoding;
  const std::string& from = source->encoding;
  if (encoding.empty() || encoding == from) {
    out->encoding = from;
    out->image = source->image.clone();
    return out;
  }
  // Same layout under another name (e.g. mono16 <-> 16UC1): a copy.
  if (!enc::isColor(from) && !enc::isColor(encoding) && getCvType(from) == getCvType(encoding)) {
    out->image = source->image.clone();
    return out;
  }
  struct Conversion {
    const char* from;
    const char* to;
    int code;
  };
  static const Conversion conversions[] = {
      {enc::BGR8, enc::RGB8, cv::COLOR_BGR2RGB},     {enc::RGB8, enc::BGR8, cv::COLOR_RGB2BGR},
      {enc::BGR8, enc::MONO8, cv::COLOR_BGR2GRAY},   {enc::RGB8, enc::MONO8, cv::COLOR_RGB2GRAY},
      {enc::MONO8, enc::BGR8, cv::COLOR_GRAY2BGR},   {enc::MONO8, enc::RGB8, cv::COLOR_GRAY2RGB},
      {enc::BGRA8, enc::BGR8, cv::COLOR_BGRA2BGR},   {enc::RGBA8, enc::BGR8, cv::COLOR_RGBA2BGR},
      {enc::BGR8, enc::BGRA8, cv::COLOR_BGR2BGRA},   {enc::RGBA8, enc::BGRA8, cv::COLOR_RGBA2BGRA},
      {enc::BGRA8, enc::MONO8, cv::COLOR_BGRA2GRAY}, {enc::RGBA8, enc::MONO8, cv::COLOR_RGBA2GRAY},
  };
  // Pairs must match exactly and are not chained: rgb8 to bgra8 throws, even though rgb8 to bgr8
  // and bgr8 to bgra8 are both listed.
  for (const auto& c : conversions) {
    if (from == c.from && encoding == c.to) {
      cv::cvtColor(source->image, out->image, c.code);
      return out;
    }
  }
  throw Exception("Unsupported conversion from [" + from + "] to [" + encoding + "]");
}

CvImagePtr toCvCopy(const sensor_msgs::msg::Image& source, const std::string& encoding) {
  // This temporary image only views the message; cvtColor clones or converts it, so the returned
  // copy stays valid after the message is gone.
  auto shared = std::make_shared<CvImage>(source.header, source.encoding, wrap(source));
  return cvtColor(shared, encoding);
}

CvImagePtr toCvCopy(const sensor_msgs::msg::Image::ConstSharedPtr& source,
                    const std::string& encoding) {
  if (!source) throw Exception("toCvCopy: null image");
  return toCvCopy(*source, encoding);
}

CvImagePtr toCvCopy(const sensor_msgs::msg::CompressedImage& source, const std::string& encoding) {
  cv::Mat decoded;
  try {
    // Reading unchanged keeps bit depth and alpha, which the switch below needs to choose the
    // encoding. Undecodable data usually gives an empty matrix rather than an exception, so both
    // outcomes are handled.
    decoded = cv::imdecode(source.data, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception& e) {
    throw Exception(e.what());
  }
  if (decoded.empty()) throw Exception("Could not decode the compressed image");
  std::string decoded_encoding;
  switch (decoded.type()) {
    case CV_8UC1:
      decoded_encoding = enc::MONO8;
      break;
    case CV_8UC3:
      decoded_encoding = enc::BGR8;
      break;
    case CV_8UC4:
      decoded_encoding = enc::BGRA8;
      break;
    case CV_16UC1:
      decoded_encoding = enc::MONO16;
      break;
    default:
      throw Exception("Unsupported decoded image type");
  }
  auto image = std::make_shared<CvImage>(source.header, decoded_encoding, decoded);
  return cvtColor(image, encoding);
}

CvImageConstPtr toCvShare(const sensor_msgs::msg::Image& source,
                          const std::shared_ptr<void const>& tracked_object,
                          const std::string& encoding) {
  // Sharing is possible when no encoding is asked for, when it equals the source's, or when both
  // are non-colour with the same matrix type. In that last case the result keeps the message's own
  // encoding name.
  if (!encoding.empty() && encoding != source.encoding &&
      !(getCvType(encoding) == getCvType(source.encoding) && !enc::isColor(encoding) &&
        !enc::isColor(source.encoding))) {
    return toCvCopy(source, encoding);
  }
  // Shares the message's pixels; the tracked object keeps them alive.
  struct Tracked : CvImage {
    std::shared_ptr<void const> owner;
  };
  auto out = std::make_shared<Tracked>();
  out->header = source.header;
  out->encoding = source.encoding;
  out->image = wrap(source);
  out->owner = tracked_object;
  return out;
}

CvImageConstPtr toCvShare(const sensor_msgs::msg::Image::ConstSharedPtr& source,
                          const std::string& encoding) {
  if (!source) throw Exception("toCvShare: null image");
  // The message is passed both as the pixel source and as the object to keep alive.
  return toCvShare(*source, source, encoding);
}

}  // namespace cv_bridge
