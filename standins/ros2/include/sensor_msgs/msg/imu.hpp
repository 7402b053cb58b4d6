// sensor_msgs/msg/Imu: the ROS 2 message with its generated C++ field names and types.
// Fields are value-initialised (zero, empty) unless the message definition gives a default.
#ifndef ZORVEX_STANDIN_SENSOR_MSGS_MSG_IMU_HPP
#define ZORVEX_STANDIN_SENSOR_MSGS_MSG_IMU_HPP

#include <array>
#include <cstdint>
#include <memory>
#include "geometry_msgs/msg/quaternion.hpp"
#include "geometry_msgs/msg/vector3.hpp"
#include "std_msgs/msg/header.hpp"

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace sensor_msgs {
namespace msg {

template <class ContainerAllocator>
struct Imu_ {
  using Type = Imu_<ContainerAllocator>;
  ROSIDL_STANDIN_MESSAGE_ALIASES(Type)

  std_msgs::msg::Header header;
  geometry_msgs::msg::Quaternion orientation;
  std::array<double, 9> orientation_covariance{};
  geometry_msgs::msg::Vector3 angular_velocity;
  std::array<double, 9> angular_velocity_covariance{};
  geometry_msgs::msg::Vector3 linear_acceleration;
  std::array<double, 9> linear_acceleration_covariance{};
};

using Imu = Imu_<std::allocator<void>>;

}  // namespace msg
}  // namespace sensor_msgs

ROSIDL_STANDIN_MESSAGE_TRAITS(sensor_msgs, Imu)

#endif  // ZORVEX_STANDIN_SENSOR_MSGS_MSG_IMU_HPP
