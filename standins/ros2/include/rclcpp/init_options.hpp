// Options of rclcpp::init.
#ifndef ZORVEX_STANDIN_RCLCPP_INIT_OPTIONS_HPP
#define ZORVEX_STANDIN_RCLCPP_INIT_OPTIONS_HPP

#include <cstddef>

#include "rcl/allocator.h"

namespace rclcpp {

class InitOptions {
 public:
  /// Shut the context down on SIGINT/SIGTERM (when the signal handlers are installed).
  bool shutdown_on_signal = true;

  explicit InitOptions(rcl_allocator_t allocator = rcl_get_default_allocator());
  virtual ~InitOptions() = default;

  // Returns *this so calls can be chained; the overload without an argument reads the value back.
  // set_domain_id returns nothing, so it cannot be followed by another call in a chain.
  InitOptions& auto_initialize_logging(bool initialize_logging) {
    initialize_logging_ = initialize_logging;
    return *this;
  }
  bool auto_initialize_logging() const { return initialize_logging_; }
  void set_domain_id(size_t domain_id) { domain_id_ = domain_id; }
  size_t get_domain_id() const { return domain_id_; }
  // Writes 0, which is also the initial value, so afterwards get_domain_id() cannot tell this
  // apart from set_domain_id(0).
  void use_default_domain_id() { domain_id_ = 0; }
  const rcl_allocator_t& get_allocator() const { return allocator_; }

 private:
  rcl_allocator_t allocator_;
  bool initialize_logging_ = true;
  size_t domain_id_ = 0;
};

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_INIT_OPTIONS_HPP
