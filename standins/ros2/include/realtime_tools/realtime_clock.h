// realtime_tools::RealtimeClock: estimates the time of a (system) clock for time stamps from
// another time domain (e.g. device time) without reading that clock in the caller's loop.
//
// A background thread samples the clock at about 750 Hz. now(t) tries the sample lock without
// blocking; with a fresh sample it updates offset = sample + (t - t_last)/2 - t (the first update
// sets it, later ones low-pass it with weight 1e-4) and returns t + offset. Times must share the
// clock type of `clock` (RCL_SYSTEM_TIME for the default argument), otherwise rclcpp::Time throws
// std::runtime_error. A null clock (default constructor) samples nothing and now() returns
// rclcpp::Time() instead of crashing.
#ifndef ZORVEX_STANDIN_REALTIME_TOOLS_REALTIME_CLOCK_H
#define ZORVEX_STANDIN_REALTIME_TOOLS_REALTIME_CLOCK_H

#include <atomic>
#include <mutex>
#include <thread>

#include "rclcpp/clock.hpp"
#include "rclcpp/logger.hpp"
#include "rclcpp/time.hpp"

namespace realtime_tools {

class RealtimeClock {
 public:
  RealtimeClock();
  explicit RealtimeClock(rclcpp::Clock::SharedPtr clock);
  RealtimeClock(rclcpp::Clock::SharedPtr clock, rclcpp::Logger logger);
  RealtimeClock(const RealtimeClock&) = delete;
  RealtimeClock& operator=(const RealtimeClock&) = delete;
  ~RealtimeClock();

  [[deprecated("use now()")]] rclcpp::Time getSystemTime(
      const rclcpp::Time& realtime_time = rclcpp::Time());
  rclcpp::Time now(const rclcpp::Time& realtime_time = rclcpp::Time());

 private:
  void loop();

  rclcpp::Clock::SharedPtr clock_;
  rclcpp::Logger logger_;
  // Counted by callers that find the sampling thread busy, read and reset by that thread.
  std::atomic<unsigned int> lock_misses_{0};
  rclcpp::Time system_time_;
  rclcpp::Duration clock_offset_;
  rclcpp::Time last_realtime_time_;
  bool initialized_ = false;
  bool stop_thread_ = false;
  bool is_running_ = false;
  std::mutex mutex_;
  std::thread thread_;
};

}  // namespace realtime_tools

#endif  // ZORVEX_STANDIN_REALTIME_TOOLS_REALTIME_CLOCK_H
