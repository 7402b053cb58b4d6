// Options of rclcpp publishers.
#ifndef ZORVEX_STANDIN_RCLCPP_PUBLISHER_OPTIONS_HPP
#define ZORVEX_STANDIN_RCLCPP_PUBLISHER_OPTIONS_HPP

#include <memory>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/intra_process_setting.hpp"

namespace rclcpp {

// Groups the settings a publisher is created with; the allocator-independent part is a base of its
// own, so it can be passed around without naming an allocator type.
struct PublisherOptionsBase {
  IntraProcessSetting use_intra_process_comm = IntraProcessSetting::NodeDefault;
  bool use_default_callbacks = true;
  rclcpp::CallbackGroup::SharedPtr callback_group;
};

template <typename Allocator>
struct PublisherOptionsWithAllocator : public PublisherOptionsBase {
  std::shared_ptr<Allocator> allocator = nullptr;
  PublisherOptionsWithAllocator() = default;
  // Widens plain base options into the templated form; allocator is not part of the base, so it
  // stays null.
  explicit PublisherOptionsWithAllocator(const PublisherOptionsBase& base)
      : PublisherOptionsBase(base) {}
};

using PublisherOptions = PublisherOptionsWithAllocator<std::allocator<void>>;

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_PUBLISHER_OPTIONS_HPP
