// geometry_msgs/msg/Vector3: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_VECTOR3_HPP
#define ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_VECTOR3_HPP

#include <cstdint>
#include <memory>

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace geometry_msgs {
namespace msg {

template <class ContainerAllocator>
struct Vector3_ {
  using Type = Vector3_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  double x{};
  double y{};
  double z{};
};

using Vector3 = Vector3_<std::allocator<void>>;

}  // namespace msg
}  // namespace geometry_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(geometry_msgs, Vector3)

#endif  // ZORVEX_STANDIN_GEOMETRY_MSGS_MSG_VECTOR3_HPP
