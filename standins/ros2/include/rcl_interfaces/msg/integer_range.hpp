// rcl_interfaces/msg/IntegerRange: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_RCL_INTERFACES_MSG_INTEGER_RANGE_HPP
#define ZORVEX_STANDIN_RCL_INTERFACES_MSG_INTEGER_RANGE_HPP

#include <cstdint>
#include <memory>

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace rcl_interfaces {
namespace msg {

template <class ContainerAllocator>
struct IntegerRange_ {
  using Type = IntegerRange_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  int64_t from_value{};
  int64_t to_value{};
  uint64_t step{};
};

using IntegerRange = IntegerRange_<std::allocator<void>>;

}  // namespace msg
}  // namespace rcl_interfaces

ROSIDL_STANDIN_MESSAGE_TRAITS(rcl_interfaces, IntegerRange)

#endif  // ZORVEX_STANDIN_RCL_INTERFACES_MSG_INTEGER_RANGE_HPP
