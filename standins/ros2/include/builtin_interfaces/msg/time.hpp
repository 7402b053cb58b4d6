// builtin_interfaces/msg/Time: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_BUILTIN_INTERFACES_MSG_TIME_HPP
#define ZORVEX_STANDIN_BUILTIN_INTERFACES_MSG_TIME_HPP

#include <cstdint>
#include <memory>

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace builtin_interfaces {
namespace msg {

template <class ContainerAllocator>
struct Time_ {
  using Type = Time_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  int32_t sec{};
  uint32_t nanosec{};
};

using Time = Time_<std::allocator<void>>;

}  // namespace msg
}  // namespace builtin_interfaces

ROSIDL_STANDIN_MESSAGE_TRAITS(builtin_interfaces, Time)

#endif  // ZORVEX_STANDIN_BUILTIN_INTERFACES_MSG_TIME_HPP
