/*
 * Declares a concrete executor by overriding spin(), the one pure virtual function of
 * rclcpp::Executor; attaching nodes, waiting and running callbacks come from that base, and the
 * callbacks run on the thread that calls spin().
 */
#ifndef ZORVEX_STANDIN_RCLCPP_EXECUTORS_SINGLE_THREADED_EXECUTOR_HPP
#define ZORVEX_STANDIN_RCLCPP_EXECUTORS_SINGLE_THREADED_EXECUTOR_HPP

#include "rclcpp/executor.hpp"

namespace rclcpp {
namespace executors {

class SingleThreadedExecutor : public rclcpp::Executor {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(SingleThreadedExecutor)

  explicit SingleThreadedExecutor(
      const rclcpp::ExecutorOptions& options = rclcpp::ExecutorOptions());
  ~SingleThreadedExecutor() override;

  /// Blocks; throws std::runtime_error("spin() called while already spinning").
  void spin() override;
};

}  // namespace executors
}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_EXECUTORS_SINGLE_THREADED_EXECUTOR_HPP
