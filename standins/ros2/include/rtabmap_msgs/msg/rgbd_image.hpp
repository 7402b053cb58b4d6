// rtabmap_msgs/msg/RGBDImage: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_RTABMAP_MSGS_MSG_RGBD_IMAGE_HPP
#define ZORVEX_STANDIN_RTABMAP_MSGS_MSG_RGBD_IMAGE_HPP

#include <cstdint>
#include <memory>
#include <vector>
#include "rtabmap_msgs/msg/global_descriptor.hpp"
#include "rtabmap_msgs/msg/key_point.hpp"
#include "rtabmap_msgs/msg/point3f.hpp"
#include "sensor_msgs/msg/camera_info.hpp"
#include "sensor_msgs/msg/compressed_image.hpp"
#include "sensor_msgs/msg/image.hpp"
#include "std_msgs/msg/header.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace rtabmap_msgs {
namespace msg {

template <class ContainerAllocator>
struct RGBDImage_ {
  using Type = RGBDImage_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  std_msgs::msg::Header header;
  sensor_msgs::msg::CameraInfo rgb_camera_info;
  sensor_msgs::msg::CameraInfo depth_camera_info;
  sensor_msgs::msg::Image rgb;
  sensor_msgs::msg::Image depth;
  sensor_msgs::msg::CompressedImage rgb_compressed;
  sensor_msgs::msg::CompressedImage depth_compressed;
  std::vector<rtabmap_msgs::msg::KeyPoint> key_points;
  std::vector<rtabmap_msgs::msg::Point3f> points;
  std::vector<uint8_t> descriptors;
  rtabmap_msgs::msg::GlobalDescriptor global_descriptor;
};

using RGBDImage = RGBDImage_<std::allocator<void>>;

}  // namespace msg
}  // namespace rtabmap_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(rtabmap_msgs, RGBDImage)

#endif  // ZORVEX_STANDIN_RTABMAP_MSGS_MSG_RGBD_IMAGE_HPP
