// rclcpp_components::NodeFactory: the plug-in base class that component libraries register.
#ifndef ZORVEX_STANDIN_RCLCPP_COMPONENTS_NODE_FACTORY_HPP
#define ZORVEX_STANDIN_RCLCPP_COMPONENTS_NODE_FACTORY_HPP

#include "rclcpp/node_options.hpp"
#include "rclcpp_components/node_instance_wrapper.hpp"

namespace rclcpp_components {

class NodeFactory {
 public:
  NodeFactory() = default;
  virtual ~NodeFactory() = default;
  virtual NodeInstanceWrapper create_node_instance(const rclcpp::NodeOptions& options) = 0;
};

}  // namespace rclcpp_components

#endif  // ZORVEX_STANDIN_RCLCPP_COMPONENTS_NODE_FACTORY_HPP
