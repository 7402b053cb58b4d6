// geometry_msgs/msg/PoseStamped: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_POSE_STAMPED_HPP
#define ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_POSE_STAMPED_HPP

#include <cstdint>
#include <memory>
#include "geometry_msgs/msg/pose.hpp"
#include "std_msgs/msg/header.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace geometry_msgs {
namespace msg {

template <class ContainerAllocator>
struct PoseStamped_ {
  using Type = PoseStamped_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  std_msgs::msg::Header header;
  geometry_msgs::msg::Pose pose;
};

using PoseStamped = PoseStamped_<std::allocator<void>>;

}  // namespace msg
}  // namespace geometry_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(geometry_msgs, PoseStamped)

#endif  // ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_POSE_STAMPED_HPP
