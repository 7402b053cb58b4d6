// rclcpp::Time: a time point in nanoseconds on one of the clock types (ROS, system, steady).
// Comparing or subtracting times of different clock types throws std::runtime_error.
#ifndef ZORVEX_STANDIN_RCLCPP_TIME_HPP
#define ZORVEX_STANDIN_RCLCPP_TIME_HPP

#include <cstdint>

#include "builtin_interfaces/msg/time.hpp"
#include "rcl/time.h"
#include "rclcpp/duration.hpp"

namespace rclcpp {

class Time {
 public:
  /// Throws std::runtime_error for negative seconds.
  Time(int32_t seconds, uint32_t nanoseconds, rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);
  explicit Time(int64_t nanoseconds = 0, rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);
  Time(const Time& rhs) = default;
  /// Throws std::runtime_error for negative seconds.
  Time(const builtin_interfaces::msg::Time& time_msg,  // NOLINT: implicit like rclcpp
       rcl_clock_type_t clock_type = RCL_ROS_TIME);
  explicit Time(const rcl_time_point_t& time_point);
  virtual ~Time() = default;

  /// Floor division: sec = floor(ns / 1e9), nanosec in [0, 1e9).
  operator builtin_interfaces::msg::Time() const;
  Time& operator=(const Time& rhs) = default;
  /// Resets the clock type to RCL_ROS_TIME.
  Time& operator=(const builtin_interfaces::msg::Time& time_msg);

  bool operator==(const Time& rhs) const;
  bool operator!=(const Time& rhs) const;
  bool operator<(const Time& rhs) const;
  bool operator<=(const Time& rhs) const;
  bool operator>=(const Time& rhs) const;
  bool operator>(const Time& rhs) const;
  Time operator+(const Duration& rhs) const;
  Duration operator-(const Time& rhs) const;
  Time operator-(const Duration& rhs) const;
  Time& operator+=(const Duration& rhs);
  Time& operator-=(const Duration& rhs);

  rcl_time_point_value_t nanoseconds() const { return time_.nanoseconds; }
  static Time max();
  double seconds() const { return static_cast<double>(time_.nanoseconds) * 1e-9; }
  rcl_clock_type_t get_clock_type() const { return time_.clock_type; }

 private:
  rcl_time_point_t time_;
};

Time operator+(const Duration& lhs, const Time& rhs);

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_TIME_HPP
