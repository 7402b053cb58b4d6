// sensor_msgs/msg/CompressedImage: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_SENSOR_MSGS_MSG_COMPRESSED_IMAGE_HPP
#define ZORVEX_STANDIN_SENSOR_MSGS_MSG_COMPRESSED_IMAGE_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "std_msgs/msg/header.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace sensor_msgs {
namespace msg {

template <class ContainerAllocator>
struct CompressedImage_ {
  using Type = CompressedImage_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  std_msgs::msg::Header header;
  std::string format;
  std::vector<uint8_t> data;
};

using CompressedImage = CompressedImage_<std::allocator<void>>;

}  // namespace msg
}  // namespace sensor_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(sensor_msgs, CompressedImage)

#endif  // ZORVEX_STANDIN_SENSOR_MSGS_MSG_COMPRESSED_IMAGE_HPP
