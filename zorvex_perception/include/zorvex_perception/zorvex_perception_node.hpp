#ifndef ZORVEX_PERCEPTION_ZORVEX_PERCEPTION_NODE_HPP
#define ZORVEX_PERCEPTION_ZORVEX_PERCEPTION_NODE_HPP

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "image_transport/camera_publisher.hpp"
#include "nav_msgs/msg/odometry.hpp"
#include "rclcpp/rclcpp.hpp"
#include "realtime_tools/realtime_clock.h"
#include "rtabmap_msgs/msg/rgbd_image.hpp"
#include "sensor_msgs/msg/camera_info.hpp"
#include "sensor_msgs/msg/compressed_image.hpp"
#include "sensor_msgs/msg/imu.hpp"
#include "tf2/LinearMath/Transform.h"
#include "tf2_ros/buffer.h"
#include "tf2_ros/static_transform_broadcaster.h"
#include "tf2_ros/transform_broadcaster.h"
#include "tf2_ros/transform_listener.h"

namespace dai {
class ADatatype;
class Device;
}  // namespace dai

namespace zorvex_vio {
class VioManager;
}

namespace zorvex_perception {

/// ROS 2 component node for one OAK stereo camera with IMU (node name
/// "zorvex_perception_node").
///
/// The constructor does all set-up: parameters, outputs, one short connection to read the
/// calibration and board name, the camera infos and the static frame tree on "/tf_static", the
/// estimator, and the running device with its two queue callbacks. Afterwards everything is
/// driven by the device: `imuCallback` runs on the SDK's thread of the "imu" queue and
/// `cameraCallback` on that of the "camera" queue; the node has no timers or subscriptions.
///
/// Frames: prefix + "_base_frame" is the camera body (x forward, y left, z up); camera frames
/// follow the same axes and their "_optical_frame" children have x right, y down, z forward.
///
/// Every construction failure (parameter type, no or busy device, missing calibration, missing
/// model file) is an exception; no partially built node remains. The destructor closes the
/// device before anything else, so no callback runs while or after the estimator is released.
class ZorvexPerceptionNode : public rclcpp::Node {
 public:
  explicit ZorvexPerceptionNode(const rclcpp::NodeOptions& options);
  ~ZorvexPerceptionNode() override;

  ZorvexPerceptionNode(const ZorvexPerceptionNode&) = delete;
  ZorvexPerceptionNode& operator=(const ZorvexPerceptionNode&) = delete;

  /// Board name read from the device's EEPROM.
  const std::string& board_name() const { return board_name_; }
  /// Camera descriptions of the rectified left/right and the colour image.
  const sensor_msgs::msg::CameraInfo& left_info() const { return left_info_; }
  const sensor_msgs::msg::CameraInfo& right_info() const { return right_info_; }
  const sensor_msgs::msg::CameraInfo& rgb_info() const { return rgb_info_; }

 private:
  /// One batch of IMU packets from the "imu" queue (SDK queue thread).
  void imuCallback(const std::shared_ptr<dai::ADatatype>& message);
  /// One synchronised frame group from the "camera" queue (SDK queue thread).
  void cameraCallback(const std::shared_ptr<dai::ADatatype>& message);

  bool publish_tf_;
  bool odom_initialized_;
  float ir_intensity_;
  /// Device time (ns) of the last accepted IMU sample; 0 before the first.
  std::int64_t last_imu_stamp_ns_;
  std::string device_id_;
  std::string tf_prefix_;
  std::string base_frame_id_;
  std::string odom_frame_id_;
  std::string blob_path_;
  std::string board_name_;
  /// Host time (s) of the first IMU sample fed to the estimator; 0.0 while there is none.
  std::atomic<double> first_imu_time_;
  /// Device timestamps -> host (system) time.
  realtime_tools::RealtimeClock realtime_clock_;
  sensor_msgs::msg::CameraInfo rgb_info_;
  sensor_msgs::msg::CameraInfo left_info_;
  sensor_msgs::msg::CameraInfo right_info_;
  /// Before initialization: body orientation from the IMU rotation vector; afterwards the map
  /// from the estimator's world frame into the odometry frame.
  tf2::Transform odom_reference_;
  tf2_ros::StaticTransformBroadcaster static_broadcaster_;
  tf2_ros::TransformBroadcaster tf_broadcaster_;
  image_transport::CameraPublisher depth_pub_;
  rclcpp::Publisher<sensor_msgs::msg::CompressedImage>::SharedPtr rgb_compressed_pub_;
  rclcpp::Publisher<sensor_msgs::msg::CompressedImage>::SharedPtr left_compressed_pub_;
  rclcpp::Publisher<sensor_msgs::msg::CameraInfo>::SharedPtr rgb_info_pub_;
  rclcpp::Publisher<sensor_msgs::msg::CameraInfo>::SharedPtr left_info_pub_;
  rclcpp::Publisher<rtabmap_msgs::msg::RGBDImage>::SharedPtr rgbd_pub_;
  rclcpp::Publisher<nav_msgs::msg::Odometry>::SharedPtr odom_pub_;
  rclcpp::Publisher<sensor_msgs::msg::Imu>::SharedPtr imu_pub_;
  std::shared_ptr<tf2_ros::Buffer> tf_buffer_;
  std::shared_ptr<tf2_ros::TransformListener> tf_listener_;
  std::unique_ptr<dai::Device> device_;
  std::unique_ptr<zorvex_vio::VioManager> vio_;
};

}  // namespace zorvex_perception

#endif  // ZORVEX_PERCEPTION_ZORVEX_PERCEPTION_NODE_HPP
