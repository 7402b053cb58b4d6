// sensor_msgs/msg/RegionOfInterest: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_SENSOR_MSGS_MSG_REGION_OF_INTEREST_HPP
#define ZORVEX_STANDIN_SENSOR_MSGS_MSG_REGION_OF_INTEREST_HPP

#include <cstdint>
#include <memory>

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace sensor_msgs {
namespace msg {

template <class ContainerAllocator>
struct RegionOfInterest_ {
  using Type = RegionOfInterest_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  uint32_t x_offset{};
  uint32_t y_offset{};
  uint32_t height{};
  uint32_t width{};
  bool do_rectify{};
};

using RegionOfInterest = RegionOfInterest_<std::allocator<void>>;

}  // namespace msg
}  // namespace sensor_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(sensor_msgs, RegionOfInterest)

#endif  // ZORVEX_STANDIN_SENSOR_MSGS_MSG_REGION_OF_INTEREST_HPP
