// geometry_msgs/msg/Twist: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_TWIST_HPP
#define ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_TWIST_HPP

#include <cstdint>
#include <memory>
#include "geometry_msgs/msg/vector3.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace geometry_msgs {
namespace msg {

template <class ContainerAllocator>
struct Twist_ {
  using Type = Twist_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  geometry_msgs::msg::Vector3 linear;
  geometry_msgs::msg::Vector3 angular;
};

using Twist = Twist_<std::allocator<void>>;

}  // namespace msg
}  // namespace geometry_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(geometry_msgs, Twist)

#endif  // ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_TWIST_HPP
