// rtabmap_msgs/msg/GlobalDescriptor: the ROS 2 message with its generated C++ field names and
// types. Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_RTABMAP_MSGS_MSG_GLOBAL_DESCRIPTOR_HPP
#define ZORVEX_STANDIN_RTABMAP_MSGS_MSG_GLOBAL_DESCRIPTOR_HPP

#include <cstdint>
#include <memory>
#include <vector>
#include "std_msgs/msg/header.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace rtabmap_msgs {
namespace msg {

template <class ContainerAllocator>
struct GlobalDescriptor_ {
  using Type = GlobalDescriptor_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  std_msgs::msg::Header header;
  int32_t type{};
  std::vector<uint8_t> info;
  std::vector<uint8_t> data;
};

using GlobalDescriptor = GlobalDescriptor_<std::allocator<void>>;

}  // namespace msg
}  // namespace rtabmap_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(rtabmap_msgs, GlobalDescriptor)

#endif  // ZORVEX_STANDIN_RTABMAP_MSGS_MSG_GLOBAL_DESCRIPTOR_HPP
