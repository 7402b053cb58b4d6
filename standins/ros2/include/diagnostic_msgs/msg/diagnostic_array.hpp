// diagnostic_msgs/msg/DiagnosticArray: the ROS 2 message with its generated C++ field names and
// types. Fields are value-initialised (zero, empty) unless the message definition gives a
// default.
#ifndef ZORVEX_STANDIN_DIAGNOSTIC_MSGS_MSG_DIAGNOSTIC_ARRAY_HPP
#define ZORVEX_STANDIN_DIAGNOSTIC_MSGS_MSG_DIAGNOSTIC_ARRAY_HPP

#include <memory>
#include <vector>
#include "diagnostic_msgs/msg/diagnostic_status.hpp"
#include "std_msgs/msg/header.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace diagnostic_msgs {
namespace msg {

template <class ContainerAllocator>
struct DiagnosticArray_ {
  using Type = DiagnosticArray_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  std_msgs::msg::Header header;
  std::vector<diagnostic_msgs::msg::DiagnosticStatus> status;
};

using DiagnosticArray = DiagnosticArray_<std::allocator<void>>;

}  // namespace msg
}  // namespace diagnostic_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(diagnostic_msgs, DiagnosticArray)

#endif  // ZORVEX_STANDIN_DIAGNOSTIC_MSGS_MSG_DIAGNOSTIC_ARRAY_HPP
