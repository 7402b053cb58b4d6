// tf2_ros::StaticTransformBroadcaster: publishes the accumulated set of static transforms on
// "/tf_static" (transient local, so late subscribers receive it). A transform replaces the one
// with the same child frame, or is appended.
#ifndef ZORVEX_STANDIN_TF2_ROS_STATIC_TRANSFORM_BROADCASTER_H
#define ZORVEX_STANDIN_TF2_ROS_STATIC_TRANSFORM_BROADCASTER_H

#include <memory>
#include <mutex>
#include <vector>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "rclcpp/create_publisher.hpp"
#include "rclcpp/publisher.hpp"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/qos.hpp"

namespace tf2_ros {

class StaticTransformBroadcaster {
 public:
  template <class NodeT, class AllocatorT = std::allocator<void>>
  StaticTransformBroadcaster(NodeT&& node, const rclcpp::QoS& qos = StaticBroadcasterQoS(),
                             const rclcpp::PublisherOptionsWithAllocator<AllocatorT>& options =
                                 make_default_options<AllocatorT>()) {
    publisher_ =
        rclcpp::create_publisher<tf2_msgs::msg::TFMessage>(node, "/tf_static", qos, options);
  }

  void sendTransform(const geometry_msgs::msg::TransformStamped& transform);
  void sendTransform(const std::vector<geometry_msgs::msg::TransformStamped>& transforms);

 private:
  template <class AllocatorT>
  static rclcpp::PublisherOptionsWithAllocator<AllocatorT> make_default_options() {
    rclcpp::PublisherOptionsWithAllocator<AllocatorT> options;
    options.use_intra_process_comm = rclcpp::IntraProcessSetting::Disable;
    return options;
  }

  std::mutex mutex_;
  rclcpp::Publisher<tf2_msgs::msg::TFMessage>::SharedPtr publisher_;
  tf2_msgs::msg::TFMessage net_message_;
};

}  // namespace tf2_ros

#endif  // ZORVEX_STANDIN_TF2_ROS_STATIC_TRANSFORM_BROADCASTER_H
