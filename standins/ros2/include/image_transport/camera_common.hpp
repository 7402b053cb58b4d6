#ifndef ZORVEX_STANDIN_IMAGE_TRANSPORT_CAMERA_COMMON_HPP
#define ZORVEX_STANDIN_IMAGE_TRANSPORT_CAMERA_COMMON_HPP

#include <string>

namespace image_transport {
/// The sibling "camera_info" topic: the last token of the image topic replaced,
/// "/ns/camera/image_raw" -> "/ns/camera/camera_info".
std::string getCameraInfoTopic(const std::string& base_topic);
}  // namespace image_transport

#endif  // ZORVEX_STANDIN_IMAGE_TRANSPORT_CAMERA_COMMON_HPP
