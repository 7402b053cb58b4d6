// geometry_msgs/msg/PoseWithCovariance: the ROS 2 message with its generated C++ field names and
// types. Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_POSE_WITH_COVARIANCE_HPP
#define ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_POSE_WITH_COVARIANCE_HPP

#include <array>
#include <cstdint>
#include <memory>
#include "geometry_msgs/msg/pose.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace geometry_msgs {
namespace msg {

template <class ContainerAllocator>
struct PoseWithCovariance_ {
  using Type = PoseWithCovariance_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  geometry_msgs::msg::Pose pose;
  std::array<double, 36> covariance{};
};

using PoseWithCovariance = PoseWithCovariance_<std::allocator<void>>;

}  // namespace msg
}  // namespace geometry_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(geometry_msgs, PoseWithCovariance)

#endif  // ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_POSE_WITH_COVARIANCE_HPP
