// rtabmap_msgs/msg/Point2f: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_RTABMAP_MSGS_MSG_POINT2F_HPP
#define ZORVEX_STANDIN_RTABMAP_MSGS_MSG_POINT2F_HPP

#include <cstdint>
#include <memory>

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace rtabmap_msgs {
namespace msg {

template <class ContainerAllocator>
struct Point2f_ {
  using Type = Point2f_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  float x{};
  float y{};
};

using Point2f = Point2f_<std::allocator<void>>;

}  // namespace msg
}  // namespace rtabmap_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(rtabmap_msgs, Point2f)

#endif  // ZORVEX_STANDIN_RTABMAP_MSGS_MSG_POINT2F_HPP
