// rclcpp_components::NodeInstanceWrapper: owns a node of any class created by a component factory
// and gives access to its NodeBaseInterface.
#ifndef ZORVEX_STANDIN_RCLCPP_COMPONENTS_NODE_INSTANCE_WRAPPER_HPP
#define ZORVEX_STANDIN_RCLCPP_COMPONENTS_NODE_INSTANCE_WRAPPER_HPP

#include <functional>
#include <memory>
#include <utility>

#include "rclcpp/node_interfaces/node_base_interface.hpp"

namespace rclcpp_components {

// Holds a node as shared_ptr<void> next to a getter that can recover its base interface, so
// callers can handle nodes without a common C++ base class. The getter must match the concrete
// type behind the pointer, since nothing here checks it.
class NodeInstanceWrapper {
 public:
  using NodeBaseInterfaceGetter =
      std::function<rclcpp::node_interfaces::NodeBaseInterface::SharedPtr(
          const std::shared_ptr<void>&)>;

  NodeInstanceWrapper() : node_instance_(nullptr) {}
  NodeInstanceWrapper(std::shared_ptr<void> node_instance,
                      NodeBaseInterfaceGetter node_base_interface_getter)
      : node_instance_(std::move(node_instance)),
        node_base_interface_getter_(std::move(node_base_interface_getter)) {}

  // Shares ownership: the node outlives the wrapper while a caller still holds the returned
  // pointer.
  const std::shared_ptr<void> get_node_instance() const { return node_instance_; }

  /// Null for an empty wrapper.
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr get_node_base_interface() {
    // Both parts are tested because calling an empty std::function would throw
    // std::bad_function_call.
    if (!node_instance_ || !node_base_interface_getter_) return nullptr;
    return node_base_interface_getter_(node_instance_);
  }

 private:
  std::shared_ptr<void> node_instance_;
  NodeBaseInterfaceGetter node_base_interface_getter_;
};

}  // namespace rclcpp_components

#endif  // ZORVEX_STANDIN_RCLCPP_COMPONENTS_NODE_INSTANCE_WRAPPER_HPP
