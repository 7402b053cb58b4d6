// sensor_msgs/msg/CameraInfo: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_SENSOR_MSGS_MSG_CAMERA_INFO_HPP
#define ZORVEX_STANDIN_SENSOR_MSGS_MSG_CAMERA_INFO_HPP

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "sensor_msgs/msg/region_of_interest.hpp"
#include "std_msgs/msg/header.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace sensor_msgs {
namespace msg {

template <class ContainerAllocator>
struct CameraInfo_ {
  using Type = CameraInfo_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  std_msgs::msg::Header header;
  uint32_t height{};
  uint32_t width{};
  std::string distortion_model;
  std::vector<double> d;
  std::array<double, 9> k{};
  std::array<double, 9> r{};
  std::array<double, 12> p{};
  uint32_t binning_x{};
  uint32_t binning_y{};
  sensor_msgs::msg::RegionOfInterest roi;
};

using CameraInfo = CameraInfo_<std::allocator<void>>;

}  // namespace msg
}  // namespace sensor_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(sensor_msgs, CameraInfo)

#endif  // ZORVEX_STANDIN_SENSOR_MSGS_MSG_CAMERA_INFO_HPP
