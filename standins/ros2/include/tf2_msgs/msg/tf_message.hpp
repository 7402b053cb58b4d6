// tf2_msgs/msg/TFMessage: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_TF2_MSGS_MSG_TF_MESSAGE_HPP
#define ZORVEX_STANDIN_TF2_MSGS_MSG_TF_MESSAGE_HPP

#include <cstdint>
#include <memory>
#include <vector>
#include "geometry_msgs/msg/transform_stamped.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace tf2_msgs {
namespace msg {

template <class ContainerAllocator>
struct TFMessage_ {
  using Type = TFMessage_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  std::vector<geometry_msgs::msg::TransformStamped> transforms;
};

using TFMessage = TFMessage_<std::allocator<void>>;

}  // namespace msg
}  // namespace tf2_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(tf2_msgs, TFMessage)

#endif  // ZORVEX_STANDIN_TF2_MSGS_MSG_TF_MESSAGE_HPP
