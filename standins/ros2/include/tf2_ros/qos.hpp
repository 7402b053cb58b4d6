// QoS of the transform topics: "/tf" keep-last 100, volatile; "/tf_static" transient local
// (depth 1 for the broadcaster, 100 for the listener).
#ifndef ZORVEX_STANDIN_TF2_ROS_QOS_HPP
#define ZORVEX_STANDIN_TF2_ROS_QOS_HPP

#include <cstddef>

#include "rclcpp/qos.hpp"

namespace tf2_ros {

class DynamicBroadcasterQoS : public rclcpp::QoS {
 public:
  explicit DynamicBroadcasterQoS(size_t depth = 100) : rclcpp::QoS(depth) {}
};

class DynamicListenerQoS : public rclcpp::QoS {
 public:
  explicit DynamicListenerQoS(size_t depth = 100) : rclcpp::QoS(depth) {}
};

class StaticBroadcasterQoS : public rclcpp::QoS {
 public:
  explicit StaticBroadcasterQoS(size_t depth = 1) : rclcpp::QoS(depth) { transient_local(); }
};

class StaticListenerQoS : public rclcpp::QoS {
 public:
  explicit StaticListenerQoS(size_t depth = 100) : rclcpp::QoS(depth) { transient_local(); }
};

}  // namespace tf2_ros

#endif  // ZORVEX_STANDIN_TF2_ROS_QOS_HPP
