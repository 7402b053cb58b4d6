// tf2_ros::TransformListener: fills a buffer from "/tf" and "/tf_static". With spin_thread it
// receives on its own node and its own thread, so lookups with a timeout can wait.
#ifndef ZORVEX_STANDIN_TF2_ROS_TRANSFORM_LISTENER_H
#define ZORVEX_STANDIN_TF2_ROS_TRANSFORM_LISTENER_H

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "rclcpp/create_publisher.hpp"
#include "rclcpp/executors/single_threaded_executor.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/subscription_options.hpp"
#include "tf2/buffer_core.h"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/qos.hpp"

namespace tf2_ros {

class TransformListener {
 public:
  explicit TransformListener(tf2::BufferCore& buffer, bool spin_thread = true);

  template <class NodeT, class AllocatorT = std::allocator<void>>
  TransformListener(tf2::BufferCore& buffer, NodeT&& node, bool spin_thread = true,
                    const rclcpp::QoS& qos = DynamicListenerQoS(),
                    const rclcpp::QoS& static_qos = StaticListenerQoS(),
                    const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT>& options =
                        rclcpp::SubscriptionOptionsWithAllocator<AllocatorT>(),
                    const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT>& static_options =
                        rclcpp::SubscriptionOptionsWithAllocator<AllocatorT>())
      : buffer_(buffer) {
    (void)options;
    (void)static_options;
    rclcpp::Node& n = rclcpp::detail::node_of(node);
    init(n.get_node_options().context(), spin_thread ? nullptr : &n, spin_thread, qos, static_qos);
  }

  TransformListener(const TransformListener&) = delete;
  TransformListener& operator=(const TransformListener&) = delete;
  /// Stops and joins the spin thread.
  virtual ~TransformListener();

 private:
  /// With a spin thread the subscriptions live on an internal node (own executor and thread);
  /// otherwise on `node`, serviced by whatever executor spins it.
  void init(rclcpp::Context::SharedPtr context, rclcpp::Node* node, bool spin_thread,
            const rclcpp::QoS& qos, const rclcpp::QoS& static_qos);
  void subscription_callback(const tf2_msgs::msg::TFMessage& msg, bool is_static);

  tf2::BufferCore& buffer_;
  rclcpp::Node::SharedPtr optional_default_node_;
  std::shared_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
  std::unique_ptr<std::thread> dedicated_listener_thread_;
  /// Set by the spin thread once its spin has returned.
  std::shared_ptr<std::atomic<bool>> spin_finished_;
  rclcpp::SubscriptionBase::SharedPtr message_subscription_tf_;
  rclcpp::SubscriptionBase::SharedPtr message_subscription_tf_static_;
};

}  // namespace tf2_ros

#endif  // ZORVEX_STANDIN_TF2_ROS_TRANSFORM_LISTENER_H
