// geometry_msgs/msg/Pose: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_POSE_HPP
#define ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_POSE_HPP

#include <cstdint>
#include <memory>
#include "geometry_msgs/msg/point.hpp"
#include "geometry_msgs/msg/quaternion.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace geometry_msgs {
namespace msg {

template <class ContainerAllocator>
struct Pose_ {
  using Type = Pose_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  geometry_msgs::msg::Point position;
  geometry_msgs::msg::Quaternion orientation;
};

using Pose = Pose_<std::allocator<void>>;

}  // namespace msg
}  // namespace geometry_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(geometry_msgs, Pose)

#endif  // ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_POSE_HPP
