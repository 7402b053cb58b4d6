// realtime_tools::RealtimeClock.
#include "realtime_tools/realtime_clock.h"

#include <chrono>

#include "rclcpp/logging.hpp"

namespace realtime_tools {

RealtimeClock::RealtimeClock() : RealtimeClock(nullptr, rclcpp::get_logger("realtime_tools")) {}

RealtimeClock::RealtimeClock(rclcpp::Clock::SharedPtr clock)
    : RealtimeClock(std::move(clock), rclcpp::get_logger("realtime_tools")) {}

RealtimeClock::RealtimeClock(rclcpp::Clock::SharedPtr clock, rclcpp::Logger logger)
    : clock_(std::move(clock)),
      logger_(logger),
      clock_offset_(0, 0u),
      last_realtime_time_(int64_t(0), clock_ ? clock_->get_clock_type() : RCL_SYSTEM_TIME) {
  if (clock_) {
    system_time_ = rclcpp::Time(int64_t(0), clock_->get_clock_type());
    thread_ = std::thread(&RealtimeClock::loop, this);
  }
}

RealtimeClock::~RealtimeClock() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_thread_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

rclcpp::Time RealtimeClock::getSystemTime(const rclcpp::Time& realtime_time) {
  return now(realtime_time);
}

rclcpp::Time RealtimeClock::now(const rclcpp::Time& realtime_time) {
  if (!clock_) return rclcpp::Time();
  std::unique_lock<std::mutex> guard(mutex_, std::try_to_lock);
  if (guard.owns_lock()) {
    if (is_running_) {
      // The sample was taken somewhere between the previous call and this one: on average half
      // way. The very first update has no previous call, so it uses the sample as it is (taking
      // half the distance from time zero would put the first estimate off by half the device
      // time, which the slow filter would then carry for a long time).
      const rclcpp::Duration half_step = initialized_ ? (realtime_time - last_realtime_time_) * 0.5
                                                      : rclcpp::Duration::from_nanoseconds(0);
      const rclcpp::Duration offset = rclcpp::Duration::from_nanoseconds(
          (system_time_ + half_step).nanoseconds() - realtime_time.nanoseconds());
      if (!initialized_) {
        clock_offset_ = offset;
        initialized_ = true;
      } else {
        clock_offset_ = clock_offset_ * 0.9999 + offset * 0.0001;
      }
      is_running_ = false;
    }
    last_realtime_time_ = realtime_time;
  } else {
    ++lock_misses_;
  }
  return realtime_time + clock_offset_;
}

void RealtimeClock::loop() {
  const auto period = std::chrono::microseconds(1333);  // about 750 Hz
  while (true) {
    {
      std::unique_lock<std::mutex> guard(mutex_, std::defer_lock);
      while (!guard.try_lock())
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      if (stop_thread_) return;
      if (lock_misses_ > 100) {
        RCLCPP_WARN_THROTTLE(logger_, *clock_, 1000,
                             "Time estimator has trouble transferring data between non-RT and RT");
        lock_misses_.store(0);
      }
      system_time_ = clock_->now();
      is_running_ = true;
    }
    std::this_thread::sleep_for(period);
  }
}

}  // namespace realtime_tools
