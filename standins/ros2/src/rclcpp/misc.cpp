// Logger, parameter-value printing, QoS comparison and NodeOptions construction.
#include <rcutils/error_handling.h>
#include <rcutils/logging.h>

#include <sstream>

#include "rclcpp/logger.hpp"
#include "rclcpp/node_options.hpp"
#include "rclcpp/parameter_value.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp {

// Holds small helpers for loggers, parameter values, QoS profiles and node options. Loggers are
// built from dotted names, and a logger without a name ignores level changes and yields nameless
// children. Parameter types and values are turned into text by switches on the type, with arrays
// going through one shared template.
Logger get_logger(const std::string& name) {
  return Logger(name);
}

Logger Logger::get_child(const std::string& suffix) {
  if (!name_) return Logger();
  // A child "left" of "arm" is named "arm.left".
  return Logger(*name_ + "." + suffix);
}

void Logger::set_level(Level level) {
  if (!name_) return;
  // Indexed by the numeric value of Level, so the order must follow that enum from unset to fatal.
  static const int severities[] = {RCUTILS_LOG_SEVERITY_UNSET, RCUTILS_LOG_SEVERITY_DEBUG,
                                   RCUTILS_LOG_SEVERITY_INFO,  RCUTILS_LOG_SEVERITY_WARN,
                                   RCUTILS_LOG_SEVERITY_ERROR, RCUTILS_LOG_SEVERITY_FATAL};
  // Sets up rcutils logging on first use; if that fails, the level stays as it was.
  if (!g_rcutils_logging_initialized && rcutils_logging_initialize() != RCUTILS_RET_OK) return;
  if (rcutils_logging_set_logger_level(name_->c_str(), severities[static_cast<int>(level)]) !=
      RCUTILS_RET_OK) {
    // The failure is not reported to the caller, so its message is cleared from the rcutils error
    // state rather than left for a later, unrelated call.
    rcutils_reset_error();
  }
}

std::string to_string(ParameterType type) {
  switch (type) {
    case PARAMETER_NOT_SET:
      return "not set";
    case PARAMETER_BOOL:
      return "bool";
    case PARAMETER_INTEGER:
      return "integer";
    case PARAMETER_DOUBLE:
      return "double";
    case PARAMETER_STRING:
      return "string";
    case PARAMETER_BYTE_ARRAY:
      return "byte_array";
    case PARAMETER_BOOL_ARRAY:
      return "bool_array";
    case PARAMETER_INTEGER_ARRAY:
      return "integer_array";
    case PARAMETER_DOUBLE_ARRAY:
      return "double_array";
    case PARAMETER_STRING_ARRAY:
      return "string_array";
  }
  // Reached only by a value that matches none of the cases, such as one cast from an integer.
  return "unknown type";
}

std::ostream& operator<<(std::ostream& os, ParameterType type) {
  return os << to_string(type);
}

namespace {
// Formats as "[1, 2]", and an empty vector as "[]". String elements are not quoted or escaped.
template <typename T>
std::string join(const std::vector<T>& items) {
  std::ostringstream ss;
  ss << "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) ss << ", ";
    if constexpr (std::is_same_v<T, bool>) {
      ss << (items[i] ? "true" : "false");
    } else if constexpr (std::is_same_v<T, uint8_t>) {
      // Streamed directly, a uint8_t prints as a character: 65 would give "A" instead of "65".
      ss << static_cast<int>(items[i]);
    } else {
      ss << items[i];
    }
  }
  ss << "]";
  return ss.str();
}
}  // namespace

std::string to_string(const ParameterValue& value) {
  switch (value.get_type()) {
    case PARAMETER_NOT_SET:
      return "not set";
    case PARAMETER_BOOL:
      return value.get<PARAMETER_BOOL>() ? "true" : "false";
    case PARAMETER_INTEGER:
      return std::to_string(value.get<PARAMETER_INTEGER>());
    case PARAMETER_DOUBLE: {
      // Stream formatting gives "0.5" where std::to_string would give "0.500000"; it keeps six
      // significant digits.
      std::ostringstream ss;
      ss << value.get<PARAMETER_DOUBLE>();
      return ss.str();
    }
    case PARAMETER_STRING:
      return value.get<PARAMETER_STRING>();
    case PARAMETER_BYTE_ARRAY:
      return join(value.get<PARAMETER_BYTE_ARRAY>());
    case PARAMETER_BOOL_ARRAY:
      return join(value.get<PARAMETER_BOOL_ARRAY>());
    case PARAMETER_INTEGER_ARRAY:
      return join(value.get<PARAMETER_INTEGER_ARRAY>());
    case PARAMETER_DOUBLE_ARRAY:
      return join(value.get<PARAMETER_DOUBLE_ARRAY>());
    case PARAMETER_STRING_ARRAY:
      return join(value.get<PARAMETER_STRING_ARRAY>());
  }
  return "unknown type";
}

// Compares the profiles field by field. Times match only when seconds and nanoseconds both do, so
// 1 s and 1000000000 ns in the nanosecond field count as different.
bool operator==(const QoS& left, const QoS& right) {
  const auto& l = left.get_rmw_qos_profile();
  const auto& r = right.get_rmw_qos_profile();
  auto same_time = [](rmw_time_t a, rmw_time_t b) { return a.sec == b.sec && a.nsec == b.nsec; };
  return l.history == r.history && l.depth == r.depth && l.reliability == r.reliability &&
         l.durability == r.durability && same_time(l.deadline, r.deadline) &&
         same_time(l.lifespan, r.lifespan) && l.liveliness == r.liveliness &&
         same_time(l.liveliness_lease_duration, r.liveliness_lease_duration) &&
         l.avoid_ros_namespace_conventions == r.avoid_ros_namespace_conventions;
}

bool operator!=(const QoS& left, const QoS& right) {
  return !(left == right);
}

NodeOptions::NodeOptions(rcl_allocator_t allocator) : allocator_(allocator) {}

}  // namespace rclcpp
