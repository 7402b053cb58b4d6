// rclcpp::CallbackGroup: the subscriptions and timers an executor services together.
#ifndef ZORVEX_STANDIN_RCLCPP_CALLBACK_GROUP_HPP
#define ZORVEX_STANDIN_RCLCPP_CALLBACK_GROUP_HPP

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "rclcpp/macros.hpp"

namespace rclcpp {

// Forward declarations are enough here because the class only names these types inside smart
// pointers; code that uses the members needs their full definitions.
class SubscriptionBase;
class TimerBase;

enum class CallbackGroupType { MutuallyExclusive, Reentrant };

class CallbackGroup {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(CallbackGroup)

  explicit CallbackGroup(CallbackGroupType group_type,
                         bool automatically_add_to_executor_with_node = true)
      : type_(group_type), automatically_add_(automatically_add_to_executor_with_node) {}

  CallbackGroupType type() const { return type_; }
  bool automatically_add_to_executor_with_node() const { return automatically_add_; }
  // Hands out the flag itself, not a copy, so a caller can test and claim it in one atomic
  // exchange. The reference is valid only while the group lives.
  std::atomic_bool& get_associated_with_executor_atomic() { return associated_; }

  void add_subscription(const std::shared_ptr<SubscriptionBase>& subscription);
  void add_timer(const std::shared_ptr<TimerBase>& timer);
  /// The live members (expired ones are dropped).
  std::vector<std::shared_ptr<SubscriptionBase>> subscriptions();
  std::vector<std::shared_ptr<TimerBase>> timers();

 private:
  CallbackGroupType type_;
  bool automatically_add_;
  std::atomic_bool associated_{false};
  std::mutex mutex_;
  // Weak references: membership does not keep a subscription alive, so an entry must be locked
  // before use and may already have expired.
  std::vector<std::weak_ptr<SubscriptionBase>> subscriptions_;
  std::vector<std::weak_ptr<TimerBase>> timers_;
};

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_CALLBACK_GROUP_HPP
