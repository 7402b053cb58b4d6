// Captures the process's ROS log lines (rcutils output) for tests that check what a person
// reading the log would see. The lines still go to the console as well.
#ifndef ZORVEX_PERCEPTION_TEST_LOG_CAPTURE_HPP
#define ZORVEX_PERCEPTION_TEST_LOG_CAPTURE_HPP

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <rcutils/logging.h>

namespace zorvex_perception_test {

class LogCapture {
 public:
  /// Installs the capturing handler (after rclcpp::init, which may install its own).
  LogCapture() {
    previous_ = rcutils_logging_get_output_handler();
    instance() = this;
    rcutils_logging_set_output_handler(&LogCapture::handle);
  }
  ~LogCapture() {
    rcutils_logging_set_output_handler(previous_);
    instance() = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// True when a line logged since construction contains `text`.
  bool contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  /// Every captured line, one per row, for failure messages.
  std::string all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const std::string& line : lines_)
      out += line + "\n";
    return out;
  }

 private:
  static LogCapture*& instance() {
    static LogCapture* current = nullptr;
    return current;
  }

  static void handle(const rcutils_log_location_t* location, int severity, const char* name,
                     rcutils_time_point_value_t timestamp, const char* format, va_list* args) {
    LogCapture* self = instance();
    if (self != nullptr) {
      va_list copy;
      va_copy(copy, *args);
      char buffer[2048];
      std::vsnprintf(buffer, sizeof(buffer), format, copy);
      va_end(copy);
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->lines_.emplace_back(buffer);
    }
    if (self != nullptr && self->previous_ != nullptr)
      self->previous_(location, severity, name, timestamp, format, args);
  }

  rcutils_logging_output_handler_t previous_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace zorvex_perception_test

#endif  // ZORVEX_PERCEPTION_TEST_LOG_CAPTURE_HPP
