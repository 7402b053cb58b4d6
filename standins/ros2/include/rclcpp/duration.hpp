// rclcpp::Duration: a signed span of time in nanoseconds.
#ifndef ZORVEX_STANDIN_RCLCPP_DURATION_HPP
#define ZORVEX_STANDIN_RCLCPP_DURATION_HPP

#include <chrono>
#include <cstdint>

#include "builtin_interfaces/msg/duration.hpp"
#include "rcl/time.h"
#include "rmw/types.h"

namespace rclcpp {

class Duration {
 public:
  Duration(int32_t seconds, uint32_t nanoseconds);
  explicit Duration(std::chrono::nanoseconds nanoseconds);
  // Accepts other chrono units and casts them to whole nanoseconds, truncating toward zero: 10 ms
  // becomes 10000000. The delegated call does not recurse, because for an exact nanoseconds
  // argument the non-template constructor above is preferred.
  template <class Rep, class Period>
  Duration(const std::chrono::duration<Rep, Period>& duration)  // NOLINT: implicit like rclcpp
      : Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(duration)) {}
  Duration(const builtin_interfaces::msg::Duration& duration_msg);  // NOLINT
  explicit Duration(const rcl_duration_t& duration);
  Duration(const Duration& rhs) = default;
  virtual ~Duration() = default;

  operator builtin_interfaces::msg::Duration() const;
  Duration& operator=(const Duration& rhs) = default;
  Duration& operator=(const builtin_interfaces::msg::Duration& duration_msg);

  bool operator==(const Duration& rhs) const { return ns_ == rhs.ns_; }
  bool operator!=(const Duration& rhs) const { return ns_ != rhs.ns_; }
  bool operator<(const Duration& rhs) const { return ns_ < rhs.ns_; }
  bool operator<=(const Duration& rhs) const { return ns_ <= rhs.ns_; }
  bool operator>=(const Duration& rhs) const { return ns_ >= rhs.ns_; }
  bool operator>(const Duration& rhs) const { return ns_ > rhs.ns_; }

  /// Throw std::overflow_error / std::underflow_error when the int64 nanoseconds overflow.
  Duration operator+(const Duration& rhs) const;
  Duration& operator+=(const Duration& rhs);
  Duration operator-(const Duration& rhs) const;
  Duration& operator-=(const Duration& rhs);
  Duration operator*(double scale) const;
  Duration& operator*=(double scale);

  static Duration max();
  static Duration from_seconds(double seconds);
  static Duration from_nanoseconds(rcl_duration_value_t nanoseconds);
  static Duration from_rmw_time(rmw_time_t duration);

  rcl_duration_value_t nanoseconds() const { return ns_; }
  // 1500000000 ns gives 1.5. A double holds 53 significant bits, so spans beyond 2^53 ns, about
  // 104 days, can lose single nanoseconds; compare Durations directly when that matters.
  double seconds() const { return static_cast<double>(ns_) * 1e-9; }
  rmw_time_t to_rmw_time() const;
  // Converting to a coarser integer unit drops the remainder: 1999999 ns read as milliseconds
  // gives 1. A floating-point DurationT keeps the fraction.
  template <class DurationT>
  DurationT to_chrono() const {
    return std::chrono::duration_cast<DurationT>(std::chrono::nanoseconds(ns_));
  }

 private:
  // Private, so outside code must state a value when it creates a Duration, while the static
  // factories can still start from zero.
  Duration() = default;
  rcl_duration_value_t ns_ = 0;
};

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_DURATION_HPP
