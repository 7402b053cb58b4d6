// rclcpp::Clock: reads the ROS, system or steady clock. ROS time follows the system clock (the
// stand-in has no simulated-time source).
#ifndef ZORVEX_STANDIN_RCLCPP_CLOCK_HPP
#define ZORVEX_STANDIN_RCLCPP_CLOCK_HPP

#include <mutex>

#include "rcl/time.h"
#include "rclcpp/context.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/time.hpp"

namespace rclcpp {

class Clock {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(Clock)

  explicit Clock(rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);
  ~Clock();

  Time now();
  /// Sleeps until the clock reaches `until`; false when the context shut down first. Throws
  /// std::runtime_error when `until` has another clock type.
  bool sleep_until(Time until, Context::SharedPtr context = contexts::get_global_default_context());
  bool sleep_for(Duration rel_time,
                 Context::SharedPtr context = contexts::get_global_default_context());
  bool started() { return true; }
  bool wait_until_started(Context::SharedPtr context = contexts::get_global_default_context());
  bool ros_time_is_active() { return false; }
  rcl_clock_type_t get_clock_type() const noexcept { return clock_type_; }
  std::mutex& get_clock_mutex() noexcept { return mutex_; }

 private:
  rcl_clock_type_t clock_type_;
  std::mutex mutex_;
};

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_CLOCK_HPP
