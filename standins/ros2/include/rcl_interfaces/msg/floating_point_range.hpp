// rcl_interfaces/msg/FloatingPointRange: the ROS 2 message with its generated C++ field names and
// types. Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_RCL_INTERFACES_MSG_FLOATING_POINT_RANGE_HPP
#define ZORVEX_STANDIN_RCL_INTERFACES_MSG_FLOATING_POINT_RANGE_HPP

#include <cstdint>
#include <memory>

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace rcl_interfaces {
namespace msg {

template <class ContainerAllocator>
struct FloatingPointRange_ {
  using Type = FloatingPointRange_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  double from_value{};
  double to_value{};
  double step{};
};

using FloatingPointRange = FloatingPointRange_<std::allocator<void>>;

}  // namespace msg
}  // namespace rcl_interfaces

ROSIDL_STANDIN_MESSAGE_TRAITS(rcl_interfaces, FloatingPointRange)

#endif  // ZORVEX_STANDIN_RCL_INTERFACES_MSG_FLOATING_POINT_RANGE_HPP
