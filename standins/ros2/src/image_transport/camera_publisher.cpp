// image_transport publishers (raw transport).
#include <rcutils/logging_macros.h>

#include "image_transport/camera_common.hpp"
#include "image_transport/camera_publisher.hpp"
#include "image_transport/publisher.hpp"

namespace image_transport {

namespace {
// Publishes images, alone or paired with camera info, over ordinary rclcpp publishers.
// Constructors resolve the topic name and create the publishers inside an Impl, to which later
// calls forward. shutdown drops this object's Impl, after which the counts are 0, the topic names
// are empty and publish logs and returns.
rclcpp::QoS qos_of(const rmw_qos_profile_t& profile) {
  return rclcpp::QoS(rclcpp::QoSInitialization::from_rmw(profile), profile);
}
}  // namespace

std::string getCameraInfoTopic(const std::string& base_topic) {
  // The info topic sits beside the image topic: "/cam/image_raw" becomes "/cam/camera_info", while
  // a name without a slash gives just "camera_info".
  const auto slash = base_topic.rfind('/');
  if (slash == std::string::npos) return "camera_info";
  return base_topic.substr(0, slash + 1) + "camera_info";
}

struct Publisher::Impl {
  rclcpp::Publisher<sensor_msgs::msg::Image>::SharedPtr image;
};

Publisher::Publisher(rclcpp::Node* node, const std::string& base_topic,
                     rmw_qos_profile_t custom_qos)
    : impl_(std::make_shared<Impl>()) {
  // The false argument asks for resolution as a topic rather than a service.
  const std::string topic =
      node->get_node_base_interface()->resolve_topic_or_service_name(base_topic, false);
  impl_->image = node->create_publisher<sensor_msgs::msg::Image>(topic, qos_of(custom_qos));
}

size_t Publisher::getNumSubscribers() const {
  return impl_ ? impl_->image->get_subscription_count() : 0;
}

std::string Publisher::getTopic() const {
  return impl_ ? impl_->image->get_topic_name() : "";
}

void Publisher::publish(const sensor_msgs::msg::Image& message) const {
  // Publishing after shutdown is reported in the log instead of throwing, so a late callback does
  // not end the process.
  if (!impl_ || !impl_->image) {
    RCUTILS_LOG_FATAL_NAMED("image_transport",
                            "Call to publish() on an invalid image_transport::Publisher");
    return;
  }
  impl_->image->publish(message);
}

void Publisher::publish(const sensor_msgs::msg::Image::ConstSharedPtr& message) const {
  // A null message is dropped silently, before the publisher's own state is checked.
  if (!message) return;
  publish(*message);
}

void Publisher::shutdown() {
  impl_.reset();
}

Publisher::operator void*() const {
  // The pointer serves as a validity test, non-null until shutdown; Impl is defined only in this
  // source, so callers cannot use what it points to.
  return impl_ ? impl_.get() : nullptr;
}

Publisher create_publisher(rclcpp::Node* node, const std::string& base_topic,
                           rmw_qos_profile_t custom_qos) {
  return Publisher(node, base_topic, custom_qos);
}

struct CameraPublisher::Impl {
  rclcpp::Publisher<sensor_msgs::msg::Image>::SharedPtr image;
  rclcpp::Publisher<sensor_msgs::msg::CameraInfo>::SharedPtr info;
};

CameraPublisher::CameraPublisher(rclcpp::Node* node, const std::string& base_topic,
                                 rmw_qos_profile_t custom_qos)
    : impl_(std::make_shared<Impl>()) {
  const std::string image_topic =
      node->get_node_base_interface()->resolve_topic_or_service_name(base_topic, false);
  // Deriving this from the resolved name keeps both topics in one namespace: if "image" resolves
  // to "/cam/image", the info goes to "/cam/camera_info".
  const std::string info_topic = getCameraInfoTopic(image_topic);
  impl_->image = node->create_publisher<sensor_msgs::msg::Image>(image_topic, qos_of(custom_qos));
  impl_->info =
      node->create_publisher<sensor_msgs::msg::CameraInfo>(info_topic, qos_of(custom_qos));
}

size_t CameraPublisher::getNumSubscribers() const {
  if (!impl_) return 0;
  // The larger count is used because a camera subscriber normally listens to both topics, and a
  // sum would count it twice. Two image subscribers and one info subscriber give 2.
  return std::max(impl_->image->get_subscription_count(), impl_->info->get_subscription_count());
}

std::string CameraPublisher::getTopic() const {
  return impl_ ? impl_->image->get_topic_name() : "";
}

std::string CameraPublisher::getInfoTopic() const {
  return impl_ ? impl_->info->get_topic_name() : "";
}

void CameraPublisher::publish(const sensor_msgs::msg::Image& image,
                              const sensor_msgs::msg::CameraInfo& info) const {
  if (!impl_) {
    RCUTILS_LOG_FATAL_NAMED("image_transport",
                            "Call to publish() on an invalid image_transport::CameraPublisher");
    return;
  }
  // The pair goes out as two separate messages, so a receiver has to match them itself, usually by
  // header stamp.
  impl_->image->publish(image);
  impl_->info->publish(info);
}

void CameraPublisher::publish(const sensor_msgs::msg::Image::ConstSharedPtr& image,
                              const sensor_msgs::msg::CameraInfo::ConstSharedPtr& info) const {
  // Both parts are required; if either is null, neither is published.
  if (!image || !info) return;
  publish(*image, *info);
}

void CameraPublisher::publish(sensor_msgs::msg::Image& image, sensor_msgs::msg::CameraInfo& info,
                              rclcpp::Time stamp) const {
  // One stamp is written into both headers so that receivers can pair them by exact time. The
  // caller's own messages are modified, which is why they are taken by non-const reference.
  image.header.stamp = stamp;
  info.header.stamp = stamp;
  publish(image, info);
}

void CameraPublisher::shutdown() {
  impl_.reset();
}

CameraPublisher::operator void*() const {
  return impl_ ? impl_.get() : nullptr;
}

CameraPublisher create_camera_publisher(rclcpp::Node* node, const std::string& base_topic,
                                        rmw_qos_profile_t custom_qos) {
  return CameraPublisher(node, base_topic, custom_qos);
}

}  // namespace image_transport
