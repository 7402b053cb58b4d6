// rtabmap_msgs/msg/KeyPoint: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_RTABMAP_MSGS_MSG_KEY_POINT_HPP
#define ZORVEX_STANDIN_RTABMAP_MSGS_MSG_KEY_POINT_HPP

#include <cstdint>
#include <memory>
#include "rtabmap_msgs/msg/point2f.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace rtabmap_msgs {
namespace msg {

template <class ContainerAllocator>
struct KeyPoint_ {
  using Type = KeyPoint_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  rtabmap_msgs::msg::Point2f pt;
  float size{};
  float angle{};
  float response{};
  int32_t octave{};
  int32_t class_id{};
};

using KeyPoint = KeyPoint_<std::allocator<void>>;

}  // namespace msg
}  // namespace rtabmap_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(rtabmap_msgs, KeyPoint)

#endif  // ZORVEX_STANDIN_RTABMAP_MSGS_MSG_KEY_POINT_HPP
