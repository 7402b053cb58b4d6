// sensor_msgs/msg/Image: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_SENSOR_MSGS_MSG_IMAGE_HPP
#define ZORVEX_STANDIN_SENSOR_MSGS_MSG_IMAGE_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "std_msgs/msg/header.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace sensor_msgs {
namespace msg {

template <class ContainerAllocator>
struct Image_ {
  using Type = Image_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  std_msgs::msg::Header header;
  uint32_t height{};
  uint32_t width{};
  std::string encoding;
  uint8_t is_bigendian{};
  uint32_t step{};
  std::vector<uint8_t> data;
};

using Image = Image_<std::allocator<void>>;

}  // namespace msg
}  // namespace sensor_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(sensor_msgs, Image)

#endif  // ZORVEX_STANDIN_SENSOR_MSGS_MSG_IMAGE_HPP
