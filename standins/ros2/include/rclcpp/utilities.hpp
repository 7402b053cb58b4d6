// Process-level entry points: init (with SIGINT/SIGTERM handling), shutdown, ok, sleep_for.
#ifndef ZORVEX_STANDIN_RCLCPP_UTILITIES_HPP
#define ZORVEX_STANDIN_RCLCPP_UTILITIES_HPP

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "rclcpp/context.hpp"
#include "rclcpp/init_options.hpp"

namespace rclcpp {

enum class SignalHandlerOptions { All, SigInt, SigTerm, None };

/// Initializes the global default context and installs the signal handlers, which shut that
/// context down on the signal. Throws ContextAlreadyInitialized when called twice.
void init(int argc, char const* const* argv, const InitOptions& init_options = InitOptions(),
          SignalHandlerOptions signal_handler_options = SignalHandlerOptions::All);

/// init, then the arguments that are not ROS arguments (argv[0] kept).
std::vector<std::string> init_and_remove_ros_arguments(
    int argc, char const* const* argv, const InitOptions& init_options = InitOptions());

std::vector<std::string> remove_ros_arguments(int argc, char const* const* argv);

bool install_signal_handlers(
    SignalHandlerOptions signal_handler_options = SignalHandlerOptions::All);
bool signal_handlers_installed();
SignalHandlerOptions get_current_signal_handler_options();
bool uninstall_signal_handlers();

bool ok(rclcpp::Context::SharedPtr context = nullptr);

/// Shuts the context down (the default one removes the signal handlers). False if it already was.
bool shutdown(rclcpp::Context::SharedPtr context = nullptr,
              const std::string& reason = "user called rclcpp::shutdown()");

void on_shutdown(std::function<void()> callback, rclcpp::Context::SharedPtr context = nullptr);

/// False when the context was shut down during the sleep.
bool sleep_for(const std::chrono::nanoseconds& nanoseconds,
               rclcpp::Context::SharedPtr context = nullptr);

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_UTILITIES_HPP
