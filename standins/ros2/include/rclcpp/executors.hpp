// rclcpp::spin and rclcpp::spin_some for one node on a temporary single-threaded executor.
#ifndef ZORVEX_STANDIN_RCLCPP_EXECUTORS_HPP
#define ZORVEX_STANDIN_RCLCPP_EXECUTORS_HPP

#include <memory>

#include "rclcpp/executor.hpp"
#include "rclcpp/executors/single_threaded_executor.hpp"
#include "rclcpp/node.hpp"

namespace rclcpp {

void spin_some(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr);
void spin_some(rclcpp::Node::SharedPtr node_ptr);
void spin(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr);
void spin(rclcpp::Node::SharedPtr node_ptr);

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_EXECUTORS_HPP
