// tf2_ros::TransformBroadcaster: publishes transforms on "/tf" (keep-last 100, volatile).
#ifndef ZORVEX_STANDIN_TF2_ROS_TRANSFORM_BROADCASTER_H
#define ZORVEX_STANDIN_TF2_ROS_TRANSFORM_BROADCASTER_H

#include <memory>
#include <vector>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "rclcpp/create_publisher.hpp"
#include "rclcpp/publisher.hpp"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/qos.hpp"

namespace tf2_ros {

// Owns one publisher on "/tf", created in the constructor on the caller's node, and sends single
// transforms or batches through it. The publisher is its only state, so no transform is kept from
// one call to the next.
class TransformBroadcaster {
 public:
  // AllocatorT cannot be deduced from a defaulted argument, so it falls back to
  // std::allocator<void> unless the caller passes options.
  template <class NodeT, class AllocatorT = std::allocator<void>>
  TransformBroadcaster(NodeT&& node, const rclcpp::QoS& qos = DynamicBroadcasterQoS(),
                       const rclcpp::PublisherOptionsWithAllocator<AllocatorT>& options =
                           rclcpp::PublisherOptionsWithAllocator<AllocatorT>()) {
    publisher_ = rclcpp::create_publisher<tf2_msgs::msg::TFMessage>(node, "/tf", qos, options);
  }

  /// One TFMessage holding the transform(s).
  void sendTransform(const geometry_msgs::msg::TransformStamped& transform);
  void sendTransform(const std::vector<geometry_msgs::msg::TransformStamped>& transforms);

 private:
  rclcpp::Publisher<tf2_msgs::msg::TFMessage>::SharedPtr publisher_;
};

}  // namespace tf2_ros

#endif  // ZORVEX_STANDIN_TF2_ROS_TRANSFORM_BROADCASTER_H
