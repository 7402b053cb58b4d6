// Conversions between tf2 time types, builtin_interfaces messages and rclcpp times.
#ifndef ZORVEX_STANDIN_TF2_ROS_BUFFER_INTERFACE_H
#define ZORVEX_STANDIN_TF2_ROS_BUFFER_INTERFACE_H

#include <chrono>

#include "builtin_interfaces/msg/duration.hpp"
#include "builtin_interfaces/msg/time.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/time.hpp"
#include "tf2/time.h"

namespace tf2_ros {

// Converts times and durations between tf2's chrono types, the sec/nanosec messages and rclcpp's
// classes, with the overload chosen by argument type. Whole nanosecond counts carry the value,
// except in timeToSec, which returns a double. A tf2 time point holds no clock type, so toMsg
// builds its intermediate time as ROS time while toRclcpp marks its result as system time.
inline builtin_interfaces::msg::Time toMsg(const tf2::TimePoint& t) {
  return rclcpp::Time(t.time_since_epoch().count(), RCL_ROS_TIME);
}

inline tf2::TimePoint fromMsg(const builtin_interfaces::msg::Time& time_msg) {
  // The sum is done in 64 bits: sec 3 with nanosec 500000000 gives 3500000000, which would not fit
  // in 32 signed bits.
  const int64_t ns = static_cast<int64_t>(time_msg.sec) * 1000000000LL + time_msg.nanosec;
  return tf2::TimePoint(std::chrono::nanoseconds(ns));
}

inline builtin_interfaces::msg::Duration toMsg(const tf2::Duration& t) {
  return rclcpp::Duration(t);
}

inline tf2::Duration fromMsg(const builtin_interfaces::msg::Duration& duration_msg) {
  // nanosec counts forward even when sec is negative, so sec -2 with nanosec 500000000 is
  // -1500000000 ns, or -1.5 s.
  return tf2::Duration(static_cast<int64_t>(duration_msg.sec) * 1000000000LL +
                       duration_msg.nanosec);
}

inline double timeToSec(const builtin_interfaces::msg::Time& time_msg) {
  // Near 1.7e9 seconds a double resolves only about 0.24 microseconds, so single nanoseconds are
  // lost.
  return static_cast<double>(time_msg.sec) + 1e-9 * static_cast<double>(time_msg.nanosec);
}

inline tf2::TimePoint fromRclcpp(const rclcpp::Time& time) {
  return tf2::TimePoint(std::chrono::nanoseconds(time.nanoseconds()));
}

/// SYSTEM_TIME clock type.
inline rclcpp::Time toRclcpp(const tf2::TimePoint& time) {
  return rclcpp::Time(
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count(),
      RCL_SYSTEM_TIME);
}

inline tf2::Duration fromRclcpp(const rclcpp::Duration& duration) {
  return tf2::Duration(std::chrono::nanoseconds(duration.nanoseconds()));
}

inline rclcpp::Duration toRclcpp(const tf2::Duration& duration) {
  return rclcpp::Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(duration));
}

}  // namespace tf2_ros

#endif  // ZORVEX_STANDIN_TF2_ROS_BUFFER_INTERFACE_H
