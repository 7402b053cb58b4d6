// geometry_msgs/msg/TransformStamped: the ROS 2 message with its generated C++ field names and
// types. Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_TRANSFORM_STAMPED_HPP
#define ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_TRANSFORM_STAMPED_HPP

#include <cstdint>
#include <memory>
#include <string>
#include "geometry_msgs/msg/transform.hpp"
#include "std_msgs/msg/header.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace geometry_msgs {
namespace msg {

template <class ContainerAllocator>
struct TransformStamped_ {
  using Type = TransformStamped_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  std_msgs::msg::Header header;
  std::string child_frame_id;
  geometry_msgs::msg::Transform transform;
};

using TransformStamped = TransformStamped_<std::allocator<void>>;

}  // namespace msg
}  // namespace geometry_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(geometry_msgs, TransformStamped)

#endif  // ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_TRANSFORM_STAMPED_HPP
