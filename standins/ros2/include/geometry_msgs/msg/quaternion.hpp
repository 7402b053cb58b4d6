// geometry_msgs/msg/Quaternion: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_QUATERNION_HPP
#define ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_QUATERNION_HPP

#include <cstdint>
#include <memory>

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace geometry_msgs {
namespace msg {

template <class ContainerAllocator>
struct Quaternion_ {
  using Type = Quaternion_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  double x{};
  double y{};
  double z{};
  double w{1.0};
};

using Quaternion = Quaternion_<std::allocator<void>>;

}  // namespace msg
}  // namespace geometry_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(geometry_msgs, Quaternion)

#endif  // ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_QUATERNION_HPP
