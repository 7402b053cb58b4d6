// std_msgs/msg/Header: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_STD_MSGS_MSG_HEADER_HPP
#define ZORVEX_STANDIN_STD_MSGS_MSG_HEADER_HPP

#include <cstdint>
#include <memory>
#include <string>
#include "builtin_interfaces/msg/time.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace std_msgs {
namespace msg {

template <class ContainerAllocator>
struct Header_ {
  using Type = Header_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  builtin_interfaces::msg::Time stamp;
  std::string frame_id;
};

using Header = Header_<std::allocator<void>>;

}  // namespace msg
}  // namespace std_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(std_msgs, Header)

#endif  // ZORVEX_STANDIN_STD_MSGS_MSG_HEADER_HPP
