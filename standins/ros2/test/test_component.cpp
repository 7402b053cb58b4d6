// Component library for the factory test: a node that announces its parameter on a latched topic,
// and a node whose construction fails.
#include <stdexcept>

#include "rclcpp/rclcpp.hpp"
#include "rclcpp_components/register_node_macro.hpp"
#include "sensor_msgs/msg/imu.hpp"

namespace zorvex_test {

class AnnouncerNode : public rclcpp::Node {
 public:
  explicit AnnouncerNode(const rclcpp::NodeOptions& options) : rclcpp::Node("announcer", options) {
    const double value = declare_parameter<double>("value", 1.5);
    publisher_ =
        create_publisher<sensor_msgs::msg::Imu>("announce", rclcpp::QoS(1).transient_local());
    sensor_msgs::msg::Imu message;
    message.header.frame_id = get_name();
    message.linear_acceleration.x = value;
    publisher_->publish(message);
  }

 private:
  rclcpp::Publisher<sensor_msgs::msg::Imu>::SharedPtr publisher_;
};

class FailingNode : public rclcpp::Node {
 public:
  explicit FailingNode(const rclcpp::NodeOptions& options) : rclcpp::Node("failing", options) {
    throw std::runtime_error("device not found");
  }
};

}  // namespace zorvex_test

RCLCPP_COMPONENTS_REGISTER_NODE(zorvex_test::AnnouncerNode)
RCLCPP_COMPONENTS_REGISTER_NODE(zorvex_test::FailingNode)
