// Parsed ROS command-line arguments ("--ros-args ... [--]") of the process or of one node.
#ifndef ZORVEX_STANDIN_SRC_RCLCPP_ROS_ARGUMENTS_HPP
#define ZORVEX_STANDIN_SRC_RCLCPP_ROS_ARGUMENTS_HPP

#include <string>
#include <utility>
#include <vector>

#include "rclcpp/parameter.hpp"

namespace rclcpp {
namespace standin {

struct RosArguments {
  /// "-p name:=value", in order (later entries win).
  std::vector<rclcpp::Parameter> parameters;
  /// "-r from:=to" for topics; node name and namespace replacements.
  std::vector<std::pair<std::string, std::string>> topic_remaps;
  std::string node_name;
  std::string node_namespace;
  /// The arguments outside the ROS sections.
  std::vector<std::string> non_ros_arguments;
};

/// Parses `args` (argv[0] included when `first_is_program` is true). Throws
/// exceptions::UnknownROSArgsError for unknown flags and exceptions::RCLError for malformed
/// values. "--log-level" arguments are applied to rcutils right away.
RosArguments parse_ros_arguments(const std::vector<std::string>& args, bool first_is_program);

/// A YAML-like scalar or flow sequence ("true", "3", "0.5", "[1, 2]", "'text'") as a parameter
/// value.
rclcpp::ParameterValue parse_parameter_value(const std::string& text);

}  // namespace standin
}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_SRC_RCLCPP_ROS_ARGUMENTS_HPP
