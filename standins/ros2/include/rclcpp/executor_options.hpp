#ifndef ZORVEX_STANDIN_RCLCPP_EXECUTOR_OPTIONS_HPP
#define ZORVEX_STANDIN_RCLCPP_EXECUTOR_OPTIONS_HPP

#include <cstddef>

#include "rclcpp/context.hpp"

namespace rclcpp {

/// Options of an executor (the stand-in has no memory strategies).
struct ExecutorOptions {
  ExecutorOptions() : context(rclcpp::contexts::get_global_default_context()), max_conditions(0) {}
  rclcpp::Context::SharedPtr context;
  size_t max_conditions;
};

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_EXECUTOR_OPTIONS_HPP
