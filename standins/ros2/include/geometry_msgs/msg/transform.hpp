// geometry_msgs/msg/Transform: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_TRANSFORM_HPP
#define ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_TRANSFORM_HPP

#include <cstdint>
#include <memory>
#include "geometry_msgs/msg/quaternion.hpp"
#include "geometry_msgs/msg/vector3.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace geometry_msgs {
namespace msg {

template <class ContainerAllocator>
struct Transform_ {
  using Type = Transform_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  geometry_msgs::msg::Vector3 translation;
  geometry_msgs::msg::Quaternion rotation;
};

using Transform = Transform_<std::allocator<void>>;

}  // namespace msg
}  // namespace geometry_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(geometry_msgs, Transform)

#endif  // ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_TRANSFORM_HPP
