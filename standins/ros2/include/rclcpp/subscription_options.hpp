// Options of rclcpp subscriptions.
#ifndef ZORVEX_STANDIN_RCLCPP_SUBSCRIPTION_OPTIONS_HPP
#define ZORVEX_STANDIN_RCLCPP_SUBSCRIPTION_OPTIONS_HPP

#include <memory>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/intra_process_setting.hpp"

namespace rclcpp {

// Groups the settings a subscription is created with; the allocator-independent part is a base of
// its own, and the template adds just a typed allocator pointer that is null unless the caller
// sets it.
struct SubscriptionOptionsBase {
  bool ignore_local_publications = false;
  IntraProcessSetting use_intra_process_comm = IntraProcessSetting::NodeDefault;
  rclcpp::CallbackGroup::SharedPtr callback_group = nullptr;
};

template <typename Allocator>
struct SubscriptionOptionsWithAllocator : public SubscriptionOptionsBase {
  std::shared_ptr<Allocator> allocator = nullptr;
  SubscriptionOptionsWithAllocator() = default;
  // Copies the common settings, including shared ownership of the callback group; allocator keeps
  // its null default.
  explicit SubscriptionOptionsWithAllocator(const SubscriptionOptionsBase& base)
      : SubscriptionOptionsBase(base) {}
};

using SubscriptionOptions = SubscriptionOptionsWithAllocator<std::allocator<void>>;

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_SUBSCRIPTION_OPTIONS_HPP
