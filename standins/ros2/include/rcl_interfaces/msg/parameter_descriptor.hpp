// rcl_interfaces/msg/ParameterDescriptor: the ROS 2 message with its generated C++ field names and
// types. Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_RCL_INTERFACES_MSG_PARAMETER_DESCRIPTOR_HPP
#define ZORVEX_STANDIN_RCL_INTERFACES_MSG_PARAMETER_DESCRIPTOR_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "rcl_interfaces/msg/floating_point_range.hpp"
#include "rcl_interfaces/msg/integer_range.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace rcl_interfaces {
namespace msg {

template <class ContainerAllocator>
struct ParameterDescriptor_ {
  using Type = ParameterDescriptor_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  std::string name;
  uint8_t type{};
  std::string description;
  std::string additional_constraints;
  bool read_only{};
  bool dynamic_typing{};
  std::vector<rcl_interfaces::msg::FloatingPointRange> floating_point_range;
  std::vector<rcl_interfaces::msg::IntegerRange> integer_range;
};

using ParameterDescriptor = ParameterDescriptor_<std::allocator<void>>;

}  // namespace msg
}  // namespace rcl_interfaces

ROSIDL_STANDIN_MESSAGE_TRAITS(rcl_interfaces, ParameterDescriptor)

#endif  // ZORVEX_STANDIN_RCL_INTERFACES_MSG_PARAMETER_DESCRIPTOR_HPP
