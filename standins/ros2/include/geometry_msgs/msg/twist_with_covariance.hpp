// geometry_msgs/msg/TwistWithCovariance: the ROS 2 message with its generated C++ field names and
// types. Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_TWIST_WITH_COVARIANCE_HPP
#define ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_TWIST_WITH_COVARIANCE_HPP

#include <array>
#include <cstdint>
#include <memory>
#include "geometry_msgs/msg/twist.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace geometry_msgs {
namespace msg {

template <class ContainerAllocator>
struct TwistWithCovariance_ {
  using Type = TwistWithCovariance_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  geometry_msgs::msg::Twist twist;
  std::array<double, 36> covariance{};
};

using TwistWithCovariance = TwistWithCovariance_<std::allocator<void>>;

}  // namespace msg
}  // namespace geometry_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(geometry_msgs, TwistWithCovariance)

#endif  // ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_TWIST_WITH_COVARIANCE_HPP
