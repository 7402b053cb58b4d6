// image_transport::Publisher with the "raw" transport only: the image goes out on the base topic.
#ifndef ZORVEX_STANDIN_IMAGE_TRANSPORT_PUBLISHER_HPP
#define ZORVEX_STANDIN_IMAGE_TRANSPORT_PUBLISHER_HPP

#include <memory>
#include <string>

#include "rclcpp/node.hpp"
#include "rmw/qos_profiles.h"
#include "sensor_msgs/msg/image.hpp"

namespace image_transport {

class Publisher {
 public:
  Publisher() = default;
  Publisher(rclcpp::Node* node, const std::string& base_topic,
            rmw_qos_profile_t custom_qos = rmw_qos_profile_default);

  size_t getNumSubscribers() const;
  std::string getTopic() const;
  /// On a default-constructed publisher: logs FATAL and returns.
  void publish(const sensor_msgs::msg::Image& message) const;
  void publish(const sensor_msgs::msg::Image::ConstSharedPtr& message) const;
  void shutdown();

  operator void*() const;
  bool operator<(const Publisher& rhs) const { return impl_ < rhs.impl_; }
  bool operator!=(const Publisher& rhs) const { return impl_ != rhs.impl_; }
  bool operator==(const Publisher& rhs) const { return impl_ == rhs.impl_; }

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

Publisher create_publisher(rclcpp::Node* node, const std::string& base_topic,
                           rmw_qos_profile_t custom_qos = rmw_qos_profile_default);

}  // namespace image_transport

#endif  // ZORVEX_STANDIN_IMAGE_TRANSPORT_PUBLISHER_HPP
