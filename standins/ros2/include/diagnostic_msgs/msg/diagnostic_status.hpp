// diagnostic_msgs/msg/DiagnosticStatus: the ROS 2 message with its generated C++ field names and
// types; the level constants are static members, `byte` maps to unsigned char. Fields are
// value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_DIAGNOSTIC_MSGS_MSG_DIAGNOSTIC_STATUS_HPP
#define ZORVEX_STANDIN_DIAGNOSTIC_MSGS_MSG_DIAGNOSTIC_STATUS_HPP

#include <memory>
#include <string>
#include <vector>
#include "diagnostic_msgs/msg/key_value.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace diagnostic_msgs {
namespace msg {

template <class ContainerAllocator>
struct DiagnosticStatus_ {
  using Type = DiagnosticStatus_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  static constexpr unsigned char OK = 0u;
  static constexpr unsigned char WARN = 1u;
  static constexpr unsigned char ERROR = 2u;
  static constexpr unsigned char STALE = 3u;

  unsigned char level{};
  std::string name;
  std::string message;
  std::string hardware_id;
  std::vector<diagnostic_msgs::msg::KeyValue> values;
};

using DiagnosticStatus = DiagnosticStatus_<std::allocator<void>>;

}  // namespace msg
}  // namespace diagnostic_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(diagnostic_msgs, DiagnosticStatus)

#endif  // ZORVEX_STANDIN_DIAGNOSTIC_MSGS_MSG_DIAGNOSTIC_STATUS_HPP
