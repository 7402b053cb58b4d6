// rclcpp timers: a callback run periodically by the executor that spins the node.
#ifndef ZORVEX_STANDIN_RCLCPP_TIMER_HPP
#define ZORVEX_STANDIN_RCLCPP_TIMER_HPP

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "rclcpp/macros.hpp"

namespace rclcpp {

class TimerBase {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(TimerBase)

  explicit TimerBase(std::chrono::nanoseconds period);
  TimerBase(const TimerBase&) = delete;
  TimerBase& operator=(const TimerBase&) = delete;
  virtual ~TimerBase() = default;

  void cancel();
  bool is_canceled();
  /// Restarts the period from now and un-cancels.
  void reset();
  virtual void execute_callback() = 0;
  /// Negative when overdue.
  std::chrono::nanoseconds time_until_trigger();
  bool is_ready();
  /// Runs the callback if due, advancing the next call time by whole periods (missed periods are
  /// skipped, as rcl does). Returns whether it ran.
  bool execute_if_ready();
  std::chrono::steady_clock::time_point next_call_time();

 private:
  std::mutex mutex_;
  std::chrono::nanoseconds period_;
  std::chrono::steady_clock::time_point next_call_;
  bool canceled_ = false;
};

template <typename FunctorT>
class GenericTimer : public TimerBase {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(GenericTimer)

  GenericTimer(std::chrono::nanoseconds period, FunctorT&& callback)
      : TimerBase(period), callback_(std::forward<FunctorT>(callback)) {}

  void execute_callback() override {
    if constexpr (std::is_invocable_v<FunctorT&>) {
      callback_();
    } else {
      callback_(*this);
    }
  }

 private:
  FunctorT callback_;
};

template <typename FunctorT>
class WallTimer : public GenericTimer<FunctorT> {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(WallTimer)
  WallTimer(std::chrono::nanoseconds period, FunctorT&& callback)
      : GenericTimer<FunctorT>(period, std::forward<FunctorT>(callback)) {}
};

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_TIMER_HPP
