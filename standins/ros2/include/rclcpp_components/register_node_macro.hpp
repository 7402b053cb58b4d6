// RCLCPP_COMPONENTS_REGISTER_NODE(ns::Class): registers the class's factory with the real
// class_loader under "rclcpp_components::NodeFactoryTemplate<ns::Class>" for the base
// "rclcpp_components::NodeFactory" when the library is loaded. Spell the class fully qualified.
#ifndef ZORVEX_STANDIN_RCLCPP_COMPONENTS_REGISTER_NODE_MACRO_HPP
#define ZORVEX_STANDIN_RCLCPP_COMPONENTS_REGISTER_NODE_MACRO_HPP

#include <class_loader/class_loader.hpp>

#include "rclcpp_components/node_factory_template.hpp"

#define RCLCPP_COMPONENTS_REGISTER_NODE(NodeClass)                               \
  CLASS_LOADER_REGISTER_CLASS(rclcpp_components::NodeFactoryTemplate<NodeClass>, \
                              rclcpp_components::NodeFactory)

#endif  // ZORVEX_STANDIN_RCLCPP_COMPONENTS_REGISTER_NODE_MACRO_HPP
