// rtabmap_msgs/msg/Point3f: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_RTABMAP_MSGS_MSG_POINT3F_HPP
#define ZORVEX_STANDIN_RTABMAP_MSGS_MSG_POINT3F_HPP

#include <cstdint>
#include <memory>

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace rtabmap_msgs {
namespace msg {

template <class ContainerAllocator>
struct Point3f_ {
  using Type = Point3f_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  float x{};
  float y{};
  float z{};
};

using Point3f = Point3f_<std::allocator<void>>;

}  // namespace msg
}  // namespace rtabmap_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(rtabmap_msgs, Point3f)

#endif  // ZORVEX_STANDIN_RTABMAP_MSGS_MSG_POINT3F_HPP
