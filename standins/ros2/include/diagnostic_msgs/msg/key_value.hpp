// diagnostic_msgs/msg/KeyValue: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_DIAGNOSTIC_MSGS_MSG_KEY_VALUE_HPP
#define ZORVEX_STANDIN_DIAGNOSTIC_MSGS_MSG_KEY_VALUE_HPP

#include <memory>
#include <string>

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace diagnostic_msgs {
namespace msg {

template <class ContainerAllocator>
struct KeyValue_ {
  using Type = KeyValue_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  std::string key;
  std::string value;
};

using KeyValue = KeyValue_<std::allocator<void>>;

}  // namespace msg
}  // namespace diagnostic_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(diagnostic_msgs, KeyValue)

#endif  // ZORVEX_STANDIN_DIAGNOSTIC_MSGS_MSG_KEY_VALUE_HPP
