// rclcpp::Context: the lifetime of one ROS 2 client session (init ... shutdown), with its global
// command-line ROS arguments and shutdown callbacks.
#ifndef ZORVEX_STANDIN_RCLCPP_CONTEXT_HPP
#define ZORVEX_STANDIN_RCLCPP_CONTEXT_HPP

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "rclcpp/init_options.hpp"
#include "rclcpp/macros.hpp"

namespace rclcpp {

namespace standin {
struct RosArguments;
}

class ContextAlreadyInitialized : public std::runtime_error {
 public:
  ContextAlreadyInitialized() : std::runtime_error("context is already initialized") {}
};

class Context : public std::enable_shared_from_this<Context> {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(Context)
  using OnShutdownCallback = std::function<void()>;

  Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  virtual ~Context();

  /// Parses the ROS arguments of argv (throws exceptions::UnknownROSArgsError on unknown ones,
  /// ContextAlreadyInitialized when already initialized).
  virtual void init(int argc, char const* const* argv,
                    const rclcpp::InitOptions& init_options = rclcpp::InitOptions());
  bool is_valid() const;
  const rclcpp::InitOptions& get_init_options() const;
  size_t get_domain_id() const;
  std::string shutdown_reason() const;
  /// False when the context was not valid (already shut down or never initialized).
  virtual bool shutdown(const std::string& reason);
  virtual OnShutdownCallback on_shutdown(OnShutdownCallback callback);
  std::vector<OnShutdownCallback> get_on_shutdown_callbacks() const;
  /// Sleeps, returning early (false) when the context is shut down.
  bool sleep_for(const std::chrono::nanoseconds& nanoseconds);
  void interrupt_all_sleep_for();

  /// The command-line arguments as given to init.
  const std::vector<std::string>& get_raw_arguments() const { return raw_arguments_; }
  /// The ROS arguments parsed at init (the stand-in's own view of rcl's global arguments).
  std::shared_ptr<const standin::RosArguments> global_ros_arguments() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable sleep_cv_;
  bool valid_ = false;
  std::string shutdown_reason_;
  rclcpp::InitOptions init_options_;
  std::vector<std::string> raw_arguments_;
  std::shared_ptr<const standin::RosArguments> global_arguments_;
  std::vector<OnShutdownCallback> on_shutdown_callbacks_;
};

namespace contexts {
/// The process-wide context used when none is given.
Context::SharedPtr get_global_default_context();
}  // namespace contexts

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_CONTEXT_HPP
