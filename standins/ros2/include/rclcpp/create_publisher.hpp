// rclcpp::create_publisher: the free function that accepts a Node, a Node* or a shared_ptr<Node>.
#ifndef ZORVEX_STANDIN_RCLCPP_CREATE_PUBLISHER_HPP
#define ZORVEX_STANDIN_RCLCPP_CREATE_PUBLISHER_HPP

#include <memory>
#include <string>
#include <type_traits>

#include "rclcpp/node.hpp"

namespace rclcpp {

namespace detail {
inline Node& node_of(Node& node) {
  return node;
}
// Dereferences without a check, so the pointer must not be null.
inline Node& node_of(Node* node) {
  return *node;
}
// T is deduced, so a shared_ptr to a class derived from Node works too. The returned reference
// holds no ownership.
template <typename T>
Node& node_of(const std::shared_ptr<T>& node) {
  return *node;
}
}  // namespace detail

// MessageT cannot be deduced and must be named by the caller. The node_of overloads reduce each
// accepted form of node to a Node&, on which the member template is called.
template <typename MessageT, typename AllocatorT = std::allocator<void>,
          typename PublisherT = rclcpp::Publisher<MessageT, AllocatorT>, typename NodeT>
std::shared_ptr<PublisherT> create_publisher(
    NodeT&& node, const std::string& topic_name, const rclcpp::QoS& qos,
    const rclcpp::PublisherOptionsWithAllocator<AllocatorT>& options =
        (rclcpp::PublisherOptionsWithAllocator<AllocatorT>())) {
  return detail::node_of(node).template create_publisher<MessageT, AllocatorT, PublisherT>(
      topic_name, qos, options);
}

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_CREATE_PUBLISHER_HPP
