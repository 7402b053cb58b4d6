// nav_msgs/msg/Odometry: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_NAV_MSGS_MSG_ODOMETRY_HPP
#define ZORVEX_STANDIN_NAV_MSGS_MSG_ODOMETRY_HPP

#include <cstdint>
#include <memory>
#include <string>
#include "geometry_msgs/msg/pose_with_covariance.hpp"
#include "geometry_msgs/msg/twist_with_covariance.hpp"
#include "std_msgs/msg/header.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace nav_msgs {
namespace msg {

template <class ContainerAllocator>
struct Odometry_ {
  using Type = Odometry_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  std_msgs::msg::Header header;
  std::string child_frame_id;
  geometry_msgs::msg::PoseWithCovariance pose;
  geometry_msgs::msg::TwistWithCovariance twist;
};

using Odometry = Odometry_<std::allocator<void>>;

}  // namespace msg
}  // namespace nav_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(nav_msgs, Odometry)

#endif  // ZORVEX_STANDIN_NAV_MSGS_MSG_ODOMETRY_HPP
