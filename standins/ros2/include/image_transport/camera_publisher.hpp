// image_transport::CameraPublisher: an image on the base topic (raw transport) and its
// sensor_msgs/CameraInfo on the sibling "camera_info" topic, with the same QoS.
#ifndef ZORVEX_STANDIN_IMAGE_TRANSPORT_CAMERA_PUBLISHER_HPP
#define ZORVEX_STANDIN_IMAGE_TRANSPORT_CAMERA_PUBLISHER_HPP

#include <memory>
#include <string>

#include "rclcpp/node.hpp"
#include "rclcpp/time.hpp"
#include "rmw/qos_profiles.h"
#include "sensor_msgs/msg/camera_info.hpp"
#include "sensor_msgs/msg/image.hpp"

namespace image_transport {

class CameraPublisher {
 public:
  CameraPublisher() = default;
  CameraPublisher(rclcpp::Node* node, const std::string& base_topic,
                  rmw_qos_profile_t custom_qos = rmw_qos_profile_default);

  size_t getNumSubscribers() const;
  std::string getTopic() const;
  std::string getInfoTopic() const;
  /// On a default-constructed publisher: logs FATAL and returns.
  void publish(const sensor_msgs::msg::Image& image,
               const sensor_msgs::msg::CameraInfo& info) const;
  void publish(const sensor_msgs::msg::Image::ConstSharedPtr& image,
               const sensor_msgs::msg::CameraInfo::ConstSharedPtr& info) const;
  /// Overwrites header.stamp of both messages with `stamp` first.
  void publish(sensor_msgs::msg::Image& image, sensor_msgs::msg::CameraInfo& info,
               rclcpp::Time stamp) const;
  void shutdown();

  operator void*() const;
  bool operator<(const CameraPublisher& rhs) const { return impl_ < rhs.impl_; }
  bool operator!=(const CameraPublisher& rhs) const { return impl_ != rhs.impl_; }
  bool operator==(const CameraPublisher& rhs) const { return impl_ == rhs.impl_; }

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

CameraPublisher create_camera_publisher(rclcpp::Node* node, const std::string& base_topic,
                                        rmw_qos_profile_t custom_qos = rmw_qos_profile_default);

}  // namespace image_transport

#endif  // ZORVEX_STANDIN_IMAGE_TRANSPORT_CAMERA_PUBLISHER_HPP
