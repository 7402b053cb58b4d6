// rclcpp::Executor: runs the subscription and timer callbacks of its nodes on the spinning
// thread, until the context shuts down or cancel() is called.
#ifndef ZORVEX_STANDIN_RCLCPP_EXECUTOR_HPP
#define ZORVEX_STANDIN_RCLCPP_EXECUTOR_HPP

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/executor_options.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/utilities.hpp"

namespace rclcpp {

enum class FutureReturnCode { SUCCESS, INTERRUPTED, TIMEOUT };

class Executor {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(Executor)

  explicit Executor(const rclcpp::ExecutorOptions& options = rclcpp::ExecutorOptions());
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  virtual ~Executor();

  virtual void spin() = 0;

  /// Throws std::runtime_error when the node is already attached to an executor.
  virtual void add_node(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr,
                        bool notify = true);
  virtual void add_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify = true);
  /// Throws std::runtime_error when the node is not attached to this executor.
  virtual void remove_node(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr,
                           bool notify = true);
  virtual void remove_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify = true);
  virtual void add_callback_group(rclcpp::CallbackGroup::SharedPtr group_ptr,
                                  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr,
                                  bool notify = true);
  virtual void remove_callback_group(rclcpp::CallbackGroup::SharedPtr group_ptr,
                                     bool notify = true);

  /// Runs the work that is ready now, without waiting (0 = no time limit).
  virtual void spin_some(std::chrono::nanoseconds max_duration = std::chrono::nanoseconds(0));
  /// Runs work until none is ready or max_duration has passed.
  virtual void spin_all(std::chrono::nanoseconds max_duration);
  /// Runs one piece of work, waiting up to `timeout` for it (negative: forever).
  virtual void spin_once(std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));

  template <typename FutureT, typename TimeRepT = int64_t, typename TimeT = std::milli>
  FutureReturnCode spin_until_future_complete(
      const FutureT& future,
      std::chrono::duration<TimeRepT, TimeT> timeout = std::chrono::duration<TimeRepT, TimeT>(-1)) {
    const auto timeout_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
    const auto start = std::chrono::steady_clock::now();
    while (rclcpp::ok(context_)) {
      if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        return FutureReturnCode::SUCCESS;
      }
      auto step = std::chrono::nanoseconds(std::chrono::milliseconds(10));
      if (timeout_ns >= std::chrono::nanoseconds(0)) {
        const auto left = timeout_ns - (std::chrono::steady_clock::now() - start);
        if (left <= std::chrono::nanoseconds(0)) return FutureReturnCode::TIMEOUT;
        if (left < step) step = left;
      }
      spin_once(step);
    }
    return FutureReturnCode::INTERRUPTED;
  }

  void spin_node_some(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node);
  void spin_node_some(std::shared_ptr<rclcpp::Node> node);
  void spin_node_once(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node,
                      std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));

  /// Makes spin() return soon; safe from any thread.
  void cancel();
  bool is_spinning() { return spinning_.load(); }

 protected:
  /// Runs at most one ready callback; true when one ran.
  bool execute_one_ready();
  /// Waits until new work may be ready, the deadline (bounded by the next timer) or shutdown.
  void wait_for_work(uint64_t seen_sequence, std::chrono::steady_clock::time_point deadline);

  std::atomic_bool spinning_{false};
  rclcpp::Context::SharedPtr context_;

 private:
  std::vector<rclcpp::CallbackGroup::SharedPtr> collect_groups();

  std::mutex mutex_;
  std::vector<rclcpp::node_interfaces::NodeBaseInterface::WeakPtr> nodes_;
  std::vector<std::pair<rclcpp::CallbackGroup::WeakPtr,
                        rclcpp::node_interfaces::NodeBaseInterface::WeakPtr>>
      groups_;
  size_t round_robin_ = 0;
};

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_EXECUTOR_HPP
