// geometry_msgs/msg/Point: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_POINT_HPP
#define ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_POINT_HPP

#include <cstdint>
#include <memory>

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace geometry_msgs {
namespace msg {

template <class ContainerAllocator>
struct Point_ {
  using Type = Point_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  double x{};
  double y{};
  double z{};
};

using Point = Point_<std::allocator<void>>;

}  // namespace msg
}  // namespace geometry_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(geometry_msgs, Point)

#endif  // ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_POINT_HPP
