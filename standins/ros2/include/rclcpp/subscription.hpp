// rclcpp::Subscription<MessageT>: receives the messages of one topic; its callback runs on the
// thread of the executor that spins the node (or callback group) it belongs to.
#ifndef ZORVEX_STANDIN_RCLCPP_SUBSCRIPTION_HPP
#define ZORVEX_STANDIN_RCLCPP_SUBSCRIPTION_HPP

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "rclcpp/subscription_base.hpp"
#include "rclcpp/subscription_options.hpp"
#include "rosidl_runtime_cpp/message_traits.hpp"

namespace rclcpp {

namespace message_memory_strategy {
/// Accepted for signature compatibility; messages are always allocated with std::allocator.
template <typename MessageT, typename Alloc = std::allocator<void>>
class MessageMemoryStrategy {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(MessageMemoryStrategy)
  static SharedPtr create_default() { return std::make_shared<MessageMemoryStrategy>(); }
};
}  // namespace message_memory_strategy

template <typename MessageT, typename AllocatorT = std::allocator<void>>
class Subscription : public SubscriptionBase {
 public:
  using MessageMemoryStrategyType =
      message_memory_strategy::MessageMemoryStrategy<MessageT, AllocatorT>;
  using ConstMessageSharedPtr = std::shared_ptr<const MessageT>;
  RCLCPP_SMART_PTR_DEFINITIONS(Subscription)

  static_assert(rosidl_generator_traits::is_message<MessageT>::value,
                "Subscription needs a ROS message type");

  Subscription(const std::string& resolved_topic, const rclcpp::QoS& qos,
               std::function<void(ConstMessageSharedPtr)> callback)
      : SubscriptionBase(resolved_topic, qos), callback_(std::move(callback)) {}

  /// Adapts the callback kinds rclcpp accepts: (shared_ptr<const M>), (const M&),
  /// (unique_ptr<M>) and (shared_ptr<M>); the last two receive a copy.
  template <typename CallbackT>
  static std::function<void(ConstMessageSharedPtr)> adapt(CallbackT&& callback) {
    using F = std::decay_t<CallbackT>;
    if constexpr (std::is_invocable_v<F&, ConstMessageSharedPtr>) {
      return [cb = F(std::forward<CallbackT>(callback))](ConstMessageSharedPtr m) mutable {
        cb(std::move(m));
      };
    } else if constexpr (std::is_invocable_v<F&, const MessageT&>) {
      return
          [cb = F(std::forward<CallbackT>(callback))](ConstMessageSharedPtr m) mutable { cb(*m); };
    } else if constexpr (std::is_invocable_v<F&, std::unique_ptr<MessageT>>) {
      return [cb = F(std::forward<CallbackT>(callback))](ConstMessageSharedPtr m) mutable {
        cb(std::make_unique<MessageT>(*m));
      };
    } else if constexpr (std::is_invocable_v<F&, std::shared_ptr<MessageT>>) {
      return [cb = F(std::forward<CallbackT>(callback))](ConstMessageSharedPtr m) mutable {
        cb(std::make_shared<MessageT>(*m));
      };
    } else {
      static_assert(std::is_invocable_v<F&, ConstMessageSharedPtr>,
                    "unsupported subscription callback signature");
      return {};
    }
  }

 protected:
  void handle_message(const std::shared_ptr<const void>& message) override {
    callback_(std::static_pointer_cast<const MessageT>(message));
  }

 private:
  std::function<void(ConstMessageSharedPtr)> callback_;
};

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_SUBSCRIPTION_HPP
