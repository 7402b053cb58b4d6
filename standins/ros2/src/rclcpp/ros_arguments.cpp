// Parser of ROS command-line arguments.
#include "ros_arguments.hpp"

#include <rcutils/logging.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "rclcpp/exceptions.hpp"

namespace rclcpp {
namespace standin {

namespace {

// Turns a list of command-line arguments into a RosArguments, giving parameter values a type from
// their spelling. parse_ros_arguments walks the list once, switching between ordinary and ROS
// sections. A parameter rule is split at ":=", and its value goes through parse_parameter_value,
// which uses split_sequence for lists and classify for each scalar. Malformed input throws at
// once, while unknown flags are collected and thrown together at the end. Log levels are applied
// during the walk, so they stay in force even if a later argument throws.
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The noreturn mark lets callers such as severity_of end with this call instead of a return value.
[[noreturn]] void malformed(const std::string& what) {
  throw exceptions::RCLError(1, what, "failed to parse arguments");
}

enum class Scalar { Bool, Integer, Double, String };

// Tries the kinds from strictest to loosest and falls back to String. Only the output that matches
// the returned kind is set; the others keep their old values.
Scalar classify(const std::string& s, bool& b, int64_t& i, double& d, std::string& str) {
  // Checked first, so that '3' or "true" in quotes stays text. The quotes are removed and escapes
  // are not interpreted.
  if (s.size() >= 2 &&
      ((s.front() == '\'' && s.back() == '\'') || (s.front() == '"' && s.back() == '"'))) {
    str = s.substr(1, s.size() - 2);
    return Scalar::String;
  }
  if (s == "true" || s == "True" || s == "TRUE") {
    b = true;
    return Scalar::Bool;
  }
  if (s == "false" || s == "False" || s == "FALSE") {
    b = false;
    return Scalar::Bool;
  }
  if (!s.empty()) {
    const char* begin = s.c_str();
    char* end = nullptr;
    // strtoll sets errno only on failure, so an old value would be taken for an error.
    errno = 0;
    // Base 0 also reads prefixes: "0x10" gives 16 and "010" gives 8.
    const long long v = std::strtoll(begin, &end, 0);
    // The whole text must be consumed, so "1.0" goes on to the double check. An integer too large
    // for 64 bits sets errno and also goes on: 99999999999999999999 becomes a double.
    if (errno == 0 && end != begin && *end == '\0' && s.find_first_of(".eE") == std::string::npos) {
      i = static_cast<int64_t>(v);
      return Scalar::Integer;
    }
    if (s == ".inf" || s == ".Inf" || s == "+.inf") {
      d = HUGE_VAL;
      return Scalar::Double;
    }
    if (s == "-.inf" || s == "-.Inf") {
      d = -HUGE_VAL;
      return Scalar::Double;
    }
    if (s == ".nan" || s == ".NaN") {
      d = std::nan("");
      return Scalar::Double;
    }
    errno = 0;
    const double dv = std::strtod(begin, &end);
    // strtod also accepts words such as "inf" and "nan"; requiring a digit keeps those as strings.
    if (errno == 0 && end != begin && *end == '\0' &&
        std::any_of(s.begin(), s.end(), [](char c) { return std::isdigit(c); })) {
      d = dv;
      return Scalar::Double;
    }
  }
  str = s;
  return Scalar::String;
}

// Splits at commas outside quotes and trims each item. Quotes stay in the item for classify to
// see: 'a,b', c gives two items, the first still quoted.
std::vector<std::string> split_sequence(const std::string& inner) {
  std::vector<std::string> items;
  std::string current;
  char quote = 0;
  for (char c : inner) {
    if (quote) {
      current += c;
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
      current += c;
    } else if (c == ',') {
      items.push_back(trim(current));
      current.clear();
    } else {
      current += c;
    }
  }
  // Blank input gives no items, but a trailing comma gives an empty last item. That item is a
  // string, so "[1, 2,]" is then rejected for mixed types.
  if (!trim(current).empty() || !items.empty()) items.push_back(trim(current));
  return items;
}

// Splits at the first ":=", so a value may contain another one: "a:=b:=c" gives "a" and "b:=c". An
// empty name is rejected, an empty value is allowed.
std::pair<std::string, std::string> split_rule(const std::string& rule, const char* flag) {
  const auto pos = rule.find(":=");
  if (pos == std::string::npos || pos == 0)
    malformed(std::string("expected 'name:=value' after ") + flag + ", got '" + rule + "'");
  return {rule.substr(0, pos), rule.substr(pos + 2)};
}

// Takes its argument by value to lower-case it, so "WARN" and "warn" are the same.
int severity_of(std::string level) {
  std::transform(level.begin(), level.end(), level.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (level == "debug") return RCUTILS_LOG_SEVERITY_DEBUG;
  if (level == "info") return RCUTILS_LOG_SEVERITY_INFO;
  if (level == "warn" || level == "warning") return RCUTILS_LOG_SEVERITY_WARN;
  if (level == "error") return RCUTILS_LOG_SEVERITY_ERROR;
  if (level == "fatal") return RCUTILS_LOG_SEVERITY_FATAL;
  if (level == "unset") return RCUTILS_LOG_SEVERITY_UNSET;
  malformed("unknown log level '" + level + "'");
}

}  // namespace

rclcpp::ParameterValue parse_parameter_value(const std::string& text) {
  const std::string s = trim(text);
  bool b = false;
  int64_t i = 0;
  double d = 0.0;
  std::string str;
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
    const auto items = split_sequence(s.substr(1, s.size() - 2));
    // With no items there is nothing to tell which array type is meant.
    if (items.empty()) malformed("an empty sequence has no parameter type: '" + s + "'");
    std::vector<bool> bools;
    std::vector<int64_t> ints;
    std::vector<double> doubles;
    std::vector<std::string> strings;
    // The first item sets the type of the whole sequence; the loop then classifies it again to
    // store its value.
    Scalar kind = classify(items.front(), b, i, d, str);
    for (const auto& item : items) {
      const Scalar k = classify(item, b, i, d, str);
      // Integers are not widened: "[1, 2.5]" is rejected, while "[1.0, 2.5]" is a double array.
      if (k != kind) malformed("sequence items must all have the same type: '" + s + "'");
      switch (k) {
        case Scalar::Bool:
          bools.push_back(b);
          break;
        case Scalar::Integer:
          ints.push_back(i);
          break;
        case Scalar::Double:
          doubles.push_back(d);
          break;
        case Scalar::String:
          strings.push_back(str);
          break;
      }
    }
    switch (kind) {
      case Scalar::Bool:
        return rclcpp::ParameterValue(bools);
      case Scalar::Integer:
        return rclcpp::ParameterValue(ints);
      case Scalar::Double:
        return rclcpp::ParameterValue(doubles);
      case Scalar::String:
        return rclcpp::ParameterValue(strings);
    }
  }
  switch (classify(s, b, i, d, str)) {
    case Scalar::Bool:
      return rclcpp::ParameterValue(b);
    case Scalar::Integer:
      return rclcpp::ParameterValue(i);
    case Scalar::Double:
      return rclcpp::ParameterValue(d);
    case Scalar::String:
      break;
  }
  return rclcpp::ParameterValue(str);
}

RosArguments parse_ros_arguments(const std::vector<std::string>& args, bool first_is_program) {
  RosArguments out;
  std::vector<std::string> unknown;
  bool in_ros = false;
  size_t k = 0;
  // The program name is kept without being examined as a flag.
  if (first_is_program && !args.empty()) {
    out.non_ros_arguments.push_back(args[0]);
    k = 1;
  }
  // Moves k onto the value, so the main loop does not read it again as a flag. The value may
  // itself start with a dash.
  auto next = [&](const std::string& flag) -> const std::string& {
    if (k + 1 >= args.size()) malformed("missing value after '" + flag + "'");
    return args[++k];
  };
  for (; k < args.size(); ++k) {
    const std::string& a = args[k];
    // Tested before the section check, so repeating it inside a ROS section has no effect.
    if (a == "--ros-args") {
      in_ros = true;
      continue;
    }
    // Outside a ROS section everything is passed through, a lone "--" included.
    if (!in_ros) {
      out.non_ros_arguments.push_back(a);
      continue;
    }
    if (a == "--") {
      in_ros = false;
    } else if (a == "-p" || a == "--param") {
      // a is bound to the flag's own element, so it still names the flag after next has moved k.
      const auto [name, value] = split_rule(next(a), a.c_str());
      out.parameters.emplace_back(name, parse_parameter_value(value));
    } else if (a == "-r" || a == "--remap") {
      auto [from, to] = split_rule(next(a), a.c_str());
      // "node_name:from:=to" applies to one node; the stand-in applies it to all.
      const auto colon = from.rfind(':');
      // Keeps what follows the last colon: "talker:chatter" becomes "chatter", and "talker:__ns"
      // is handled as "__ns".
      if (colon != std::string::npos) from = from.substr(colon + 1);
      if (from == "__node" || from == "__name") {
        out.node_name = to;
      } else if (from == "__ns") {
        out.node_namespace = to;
      } else {
        out.topic_remaps.emplace_back(from, to);
      }
    } else if (a == "--params-file") {
      malformed("parameter files ('--params-file " + next(a) +
                "') are not supported here; pass the parameters with -p name:=value");
    } else if (a == "--log-level") {
      const std::string rule = next(a);
      const auto pos = rule.find(":=");
      // Without ":=" the level is the default for all loggers; "my_node:=debug" sets only that
      // logger.
      if (pos == std::string::npos) {
        rcutils_logging_set_default_logger_level(severity_of(rule));
      } else {
        const std::string name = rule.substr(0, pos);
        if (rcutils_logging_set_logger_level(name.c_str(), severity_of(rule.substr(pos + 2))) !=
            RCUTILS_RET_OK) {
          malformed("cannot set the log level of '" + name + "'");
        }
      }
    } else if (a == "-e" || a == "--enclave" || a == "--log-config-file") {
      // The value is consumed and ignored; otherwise it would be reported as an unknown argument.
      next(a);
    } else if (a == "--enable-rosout-logs" || a == "--disable-rosout-logs" ||
               a == "--enable-stdout-logs" || a == "--disable-stdout-logs" ||
               a == "--enable-external-lib-logs" || a == "--disable-external-lib-logs") {
      // Logging sinks: rcutils' console output is the only one here.
    } else {
      unknown.push_back(a);
    }
  }
  if (!unknown.empty()) throw exceptions::UnknownROSArgsError(std::move(unknown));
  return out;
}

}  // namespace standin
}  // namespace rclcpp
