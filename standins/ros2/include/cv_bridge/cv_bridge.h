// cv_bridge: conversions between cv::Mat and sensor_msgs images.
#ifndef ZORVEX_STANDIN_CV_BRIDGE_CV_BRIDGE_H
#define ZORVEX_STANDIN_CV_BRIDGE_CV_BRIDGE_H

#include <memory>
#include <stdexcept>
#include <string>

#include <opencv2/core/mat.hpp>

#include "sensor_msgs/image_encodings.hpp"
#include "sensor_msgs/msg/compressed_image.hpp"
#include "sensor_msgs/msg/image.hpp"
#include "std_msgs/msg/header.hpp"

namespace cv_bridge {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& description) : std::runtime_error(description) {}
};

class CvImage;
typedef std::shared_ptr<CvImage> CvImagePtr;
typedef std::shared_ptr<CvImage const> CvImageConstPtr;

typedef enum { BMP, DIB, JPG, JPEG, JPE, JP2, PNG, PBM, PGM, PPM, SR, RAS, TIFF, TIF } Format;

class CvImage {
 public:
  std_msgs::msg::Header header;
  std::string encoding;
  cv::Mat image;

  CvImage() = default;
  CvImage(const std_msgs::msg::Header& header, const std::string& encoding,
          const cv::Mat& image = cv::Mat())
      : header(header), encoding(encoding), image(image) {}

  /// header and encoding copied, height = rows, width = cols, step = cols * elemSize,
  /// is_bigendian = host order, data = the pixels row by row (non-continuous Mats included).
  sensor_msgs::msg::Image::SharedPtr toImageMsg() const;
  void toImageMsg(sensor_msgs::msg::Image& ros_image) const;
  /// format = the extension ("jpg" for JPG, "jpeg", "png", ...); throws Exception for an
  /// unsupported format.
  sensor_msgs::msg::CompressedImage::SharedPtr toCompressedImageMsg(
      const Format dst_format = JPG) const;
  void toCompressedImageMsg(sensor_msgs::msg::CompressedImage& ros_image,
                            const Format dst_format = JPG) const;

  typedef std::shared_ptr<CvImage> Ptr;
  typedef std::shared_ptr<CvImage const> ConstPtr;
};

/// Copies; an empty encoding keeps the source encoding. Conversions between the colour and mono
/// 8-bit encodings are done; any other change throws Exception.
CvImagePtr toCvCopy(const sensor_msgs::msg::Image::ConstSharedPtr& source,
                    const std::string& encoding = std::string());
CvImagePtr toCvCopy(const sensor_msgs::msg::Image& source,
                    const std::string& encoding = std::string());
/// Decodes; throws Exception when the data is not a decodable image.
CvImagePtr toCvCopy(const sensor_msgs::msg::CompressedImage& source,
                    const std::string& encoding = std::string());
CvImageConstPtr toCvShare(const sensor_msgs::msg::Image::ConstSharedPtr& source,
                          const std::string& encoding = std::string());
CvImageConstPtr toCvShare(const sensor_msgs::msg::Image& source,
                          const std::shared_ptr<void const>& tracked_object,
                          const std::string& encoding = std::string());
CvImagePtr cvtColor(const CvImageConstPtr& source, const std::string& encoding);
/// OpenCV type of an encoding; throws Exception for an unknown encoding.
int getCvType(const std::string& encoding);

}  // namespace cv_bridge

#endif  // ZORVEX_STANDIN_CV_BRIDGE_CV_BRIDGE_H
