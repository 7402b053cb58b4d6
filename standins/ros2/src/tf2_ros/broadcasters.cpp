// tf2_ros::TransformBroadcaster and tf2_ros::StaticTransformBroadcaster.
#include "tf2_ros/static_transform_broadcaster.h"
#include "tf2_ros/transform_broadcaster.h"

namespace tf2_ros {

// Wraps transforms into messages and publishes them, with single transforms forwarded as a list of
// one. The dynamic broadcaster sends just what it is given, while the static one merges its input
// into a kept message and publishes the whole set.
void TransformBroadcaster::sendTransform(const geometry_msgs::msg::TransformStamped& transform) {
  sendTransform(std::vector<geometry_msgs::msg::TransformStamped>{transform});
}

void TransformBroadcaster::sendTransform(
    const std::vector<geometry_msgs::msg::TransformStamped>& transforms) {
  auto message = std::make_unique<tf2_msgs::msg::TFMessage>();
  message->transforms = transforms;
  publisher_->publish(std::move(message));
}

void StaticTransformBroadcaster::sendTransform(
    const geometry_msgs::msg::TransformStamped& transform) {
  sendTransform(std::vector<geometry_msgs::msg::TransformStamped>{transform});
}

void StaticTransformBroadcaster::sendTransform(
    const std::vector<geometry_msgs::msg::TransformStamped>& transforms) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& input : transforms) {
    bool replaced = false;
    for (auto& existing : net_message_.transforms) {
      // One entry per child frame: a repeated child replaces its earlier transform, even under a
      // new parent.
      if (existing.child_frame_id == input.child_frame_id) {
        existing = input;
        replaced = true;
        break;
      }
    }
    if (!replaced) net_message_.transforms.push_back(input);
  }
  // Published under the lock, so concurrent callers send their growing sets in order.
  publisher_->publish(net_message_);
}

}  // namespace tf2_ros
