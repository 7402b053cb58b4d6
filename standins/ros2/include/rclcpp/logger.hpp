// rclcpp::Logger: a named logger of the real rcutils logging system.
#ifndef ZORVEX_STANDIN_RCLCPP_LOGGER_HPP
#define ZORVEX_STANDIN_RCLCPP_LOGGER_HPP

#include <memory>
#include <string>

namespace rclcpp {

class Logger;

/// Logger of that name (dots separate child loggers).
Logger get_logger(const std::string& name);

namespace node_interfaces {
class NodeLogging;
}

class Logger {
 public:
  enum class Level { Unset, Debug, Info, Warn, Error, Fatal };

  Logger(const Logger&) = default;
  Logger& operator=(const Logger&) = default;

  const char* get_name() const { return name_ ? name_->c_str() : nullptr; }
  Logger get_child(const std::string& suffix);
  /// Sets the rcutils severity threshold of this logger's name.
  void set_level(Level level);

 private:
  friend Logger rclcpp::get_logger(const std::string& name);
  friend class rclcpp::node_interfaces::NodeLogging;
  Logger() = default;
  explicit Logger(const std::string& name) : name_(std::make_shared<std::string>(name)) {}

  std::shared_ptr<const std::string> name_;
};

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_LOGGER_HPP
