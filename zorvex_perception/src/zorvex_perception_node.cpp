#include "zorvex_perception/zorvex_perception_node.hpp"

#include <chrono>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <depthai/depthai.hpp>

#include "image_transport/image_transport.hpp"
#include "rclcpp_components/register_node_macro.hpp"
#include "zorvex_perception/board_profile.hpp"
#include "zorvex_perception/camera_infos.hpp"
#include "zorvex_perception/device_graph.hpp"
#include "zorvex_perception/static_frames.hpp"
#include "zorvex_perception/vio_configuration.hpp"
#include "zorvex_vio/core/vio_manager.hpp"

namespace zorvex_perception {
namespace {

constexpr unsigned int kCameraQueueSize = 5;
constexpr unsigned int kImuQueueSize = 50;

/// The device named by "mxid_or_name", or the first available one when it is empty. With no
/// device available the search result is an empty device description, which the SDK takes as
/// "wait for any device": refuse at once instead of hanging the constructor.
dai::DeviceInfo select_device(const std::string& device_id) {
  if (!device_id.empty()) return dai::DeviceInfo(device_id);
  const auto [found, info] = dai::DeviceBase::getFirstAvailableDevice(true);
  if (!found) throw std::runtime_error("No available devices");
  return info;
}

}  // namespace

ZorvexPerceptionNode::ZorvexPerceptionNode(const rclcpp::NodeOptions& options)
    : rclcpp::Node("zorvex_perception_node", options),
      publish_tf_(true),
      odom_initialized_(false),
      ir_intensity_(0.0f),
      last_imu_stamp_ns_(0),
      first_imu_time_(0.0),
      realtime_clock_(std::make_shared<rclcpp::Clock>(RCL_SYSTEM_TIME)),
      static_broadcaster_(this),
      tf_broadcaster_(this) {
  // Parameters, in this order; read once.
  device_id_ = declare_parameter<std::string>("mxid_or_name", "");
  tf_prefix_ = declare_parameter<std::string>("oak_tf_prefix", "oak");
  base_frame_id_ = declare_parameter<std::string>("base_frame_id", "base_link");
  odom_frame_id_ = declare_parameter<std::string>("odom_frame_id", "odom");
  ir_intensity_ = static_cast<float>(declare_parameter<double>("ir_intensity", 0.0));
  blob_path_ = declare_parameter<std::string>("blob_path", "");
  publish_tf_ = declare_parameter<bool>("publish_tf", true);

  tf_buffer_ =
      std::make_shared<tf2_ros::Buffer>(get_clock(), tf2::Duration(std::chrono::seconds(10)));
  last_imu_stamp_ns_ = 0;
  first_imu_time_.store(0.0);
  odom_initialized_ = false;

  // One short connection without a graph: calibration and board name.
  const dai::DeviceInfo device_info = select_device(device_id_);
  dai::CalibrationHandler calibration;
  {
    dai::Device probe(device_info);
    calibration = probe.readCalibration();
    board_name_ = calibration.getEepromData().boardName;
    probe.close();
  }
  const BoardProfile profile = board_profile(board_name_);

  const CameraInfos infos = make_camera_infos(calibration, profile, tf_prefix_);
  left_info_ = infos.left;
  right_info_ = infos.right;
  rgb_info_ = infos.rgb;

  const builtin_interfaces::msg::Time stamp = now();
  for (const TransformBatch& batch :
       static_frame_batches(calibration, profile, tf_prefix_, infos.baseline, stamp)) {
    static_broadcaster_.sendTransform(batch);
  }

  // The estimator: rectified left/right as cameras 0/1; tracker ids unless a network is used.
  auto vio = std::make_unique<zorvex_vio::VioManager>(
      make_vio_options(left_info_, right_info_, profile, infos.baseline, blob_path_.empty()));
  std::swap(vio_, vio);  // a previous manager, if any, goes only after the new one is in place
  vio.reset();

  rgbd_pub_ = create_publisher<rtabmap_msgs::msg::RGBDImage>("rgbd_image", rclcpp::QoS(5));
  odom_pub_ = create_publisher<nav_msgs::msg::Odometry>("odom", rclcpp::QoS(50));
  rgb_compressed_pub_ = create_publisher<sensor_msgs::msg::CompressedImage>(
      "rgb/image_rect_color/compressed", rclcpp::QoS(5));
  rgb_info_pub_ = create_publisher<sensor_msgs::msg::CameraInfo>("rgb/camera_info", rclcpp::QoS(5));
  left_compressed_pub_ = create_publisher<sensor_msgs::msg::CompressedImage>(
      "left/image_rect/compressed", rclcpp::QoS(5));
  left_info_pub_ =
      create_publisher<sensor_msgs::msg::CameraInfo>("left/camera_info", rclcpp::QoS(5));
  rmw_qos_profile_t depth_qos = rmw_qos_profile_default;  // reliable, volatile
  depth_qos.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
  depth_qos.depth = 5;
  depth_pub_ = image_transport::create_camera_publisher(this, "depth/image_rect", depth_qos);
  imu_pub_ = create_publisher<sensor_msgs::msg::Imu>("imu", rclcpp::QoS(50));

  dai::Pipeline pipeline = build_device_graph(profile, blob_path_);
  device_ = std::make_unique<dai::Device>(pipeline, device_info);
  try {
    if (!device_->getIrDrivers().empty()) {
      device_->setIrFloodLightIntensity(ir_intensity_, -1);  // all drivers
    }
    // Non-blocking queues: when the host falls behind, the oldest message is dropped instead
    // of stalling the device.
    device_->getOutputQueue(kCameraStream, kCameraQueueSize, false)
        ->addCallback([this](std::shared_ptr<dai::ADatatype> message) { cameraCallback(message); });
    device_->getOutputQueue(kImuStream, kImuQueueSize, false)
        ->addCallback([this](std::shared_ptr<dai::ADatatype> message) { imuCallback(message); });
  } catch (...) {
    // The destructor does not run for a failed constructor, and members go in reverse order
    // (the estimator before the device): stop the queue threads first so that no callback
    // already registered can reach a released estimator or a half-destroyed node.
    device_->close();
    throw;
  }

  // The listener brings its own node and spin thread (this node keeps no subscriptions). It is
  // started last, once nothing can fail any more: a listener destroyed right after its creation
  // can cancel its executor before the spin thread has started, and the thread then never
  // ends, so a failed construction would hang instead of throwing.
  tf_listener_ = std::make_shared<tf2_ros::TransformListener>(*tf_buffer_);
}

ZorvexPerceptionNode::~ZorvexPerceptionNode() {
  // Stops both queue threads (and waits for a running callback) before any member goes.
  if (device_) device_->close();
}

void ZorvexPerceptionNode::imuCallback(const std::shared_ptr<dai::ADatatype>& message) {
  // Receives the IMU batch and returns: the conversion to host time, the estimator feed, the
  // odometry and the IMU message are not part of this version of the node yet.
  (void)message;
}

void ZorvexPerceptionNode::cameraCallback(const std::shared_ptr<dai::ADatatype>& message) {
  // Receives the frame group and returns: the image, depth and bundle outputs and the
  // estimator feed are not part of this version of the node yet.
  (void)message;
}

}  // namespace zorvex_perception

RCLCPP_COMPONENTS_REGISTER_NODE(zorvex_perception::ZorvexPerceptionNode)
