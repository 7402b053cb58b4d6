// rclcpp_components::NodeFactoryTemplate<NodeT>: creates NodeT from NodeOptions alone.
#ifndef ZORVEX_STANDIN_RCLCPP_COMPONENTS_NODE_FACTORY_TEMPLATE_HPP
#define ZORVEX_STANDIN_RCLCPP_COMPONENTS_NODE_FACTORY_TEMPLATE_HPP

#include <memory>

#include "rclcpp/node_options.hpp"
#include "rclcpp_components/node_factory.hpp"
#include "rclcpp_components/node_instance_wrapper.hpp"

namespace rclcpp_components {

// Builds a NodeT and returns it type-erased, together with a function that knows how to get back
// to the concrete class; NodeT needs a constructor taking NodeOptions and a
// get_node_base_interface() method.
template <typename NodeT>
class NodeFactoryTemplate : public NodeFactory {
 public:
  NodeFactoryTemplate() = default;
  virtual ~NodeFactoryTemplate() = default;

  NodeInstanceWrapper create_node_instance(const rclcpp::NodeOptions& options) override {
    auto node = std::make_shared<NodeT>(options);
    return NodeInstanceWrapper(node, [](const std::shared_ptr<void>& instance) {
      // The static cast is valid because the wrapper passes back the same pointer that was erased
      // from a shared_ptr<NodeT>.
      return std::static_pointer_cast<NodeT>(instance)->get_node_base_interface();
    });
  }
};

}  // namespace rclcpp_components

#endif  // ZORVEX_STANDIN_RCLCPP_COMPONENTS_NODE_FACTORY_TEMPLATE_HPP
