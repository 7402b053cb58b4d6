// rclcpp::SubscriptionBase: the type-independent part of a subscription, with its queue of
// received messages (keep-last depth, oldest dropped first) that an executor drains.
#ifndef ZORVEX_STANDIN_RCLCPP_SUBSCRIPTION_BASE_HPP
#define ZORVEX_STANDIN_RCLCPP_SUBSCRIPTION_BASE_HPP

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "rclcpp/macros.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp {

class SubscriptionBase : public std::enable_shared_from_this<SubscriptionBase> {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(SubscriptionBase)

  SubscriptionBase(const SubscriptionBase&) = delete;
  SubscriptionBase& operator=(const SubscriptionBase&) = delete;
  virtual ~SubscriptionBase() = default;

  /// Fully resolved topic name.
  const char* get_topic_name() const { return topic_.c_str(); }
  size_t get_publisher_count() const;
  rclcpp::QoS get_actual_qos() const { return qos_; }

  // Used by the bus and the executors.
  /// Queues a received message; thread-safe.
  void deliver(std::shared_ptr<const void> message);
  bool has_message() const;
  /// Runs the callback on the oldest queued message; false when none was queued.
  bool execute_one();

 protected:
  SubscriptionBase(const std::string& resolved_topic, const rclcpp::QoS& qos)
      : topic_(resolved_topic), qos_(qos) {}
  virtual void handle_message(const std::shared_ptr<const void>& message) = 0;

 private:
  std::string topic_;
  rclcpp::QoS qos_;
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<const void>> queue_;
};

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_SUBSCRIPTION_BASE_HPP
