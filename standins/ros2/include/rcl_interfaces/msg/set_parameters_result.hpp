// rcl_interfaces/msg/SetParametersResult: the ROS 2 message with its generated C++ field names and
// types. Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_RCL_INTERFACES_MSG_SET_PARAMETERS_RESULT_HPP
#define ZORVEX_STANDIN_RCL_INTERFACES_MSG_SET_PARAMETERS_RESULT_HPP

#include <cstdint>
#include <memory>
#include <string>

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace rcl_interfaces {
namespace msg {

template <class ContainerAllocator>
struct SetParametersResult_ {
  using Type = SetParametersResult_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  bool successful{};
  std::string reason;
};

using SetParametersResult = SetParametersResult_<std::allocator<void>>;

}  // namespace msg
}  // namespace rcl_interfaces

ROSIDL_STANDIN_MESSAGE_TRAITS(rcl_interfaces, SetParametersResult)

#endif  // ZORVEX_STANDIN_RCL_INTERFACES_MSG_SET_PARAMETERS_RESULT_HPP
