#ifndef ZORVEX_PERCEPTION_ZORVEX_PERCEPTION_NODE_HPP
#define ZORVEX_PERCEPTION_ZORVEX_PERCEPTION_NODE_HPP

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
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
#include "zorvex_perception/latency_recorder.hpp"

namespace cv {
class Mat;
}

namespace dai {
class ADatatype;
class Device;
class MessageGroup;
class NNData;
struct IMUPacket;
}  // namespace dai

namespace zorvex_vio {
class VioManager;
struct FeatureData;
}  // namespace zorvex_vio

namespace zorvex_perception {

struct RigidTransform;
class NodeHealth;
class DiagnosticsPublisher;

/// ROS 2 component node for one OAK stereo camera with IMU (node name
/// "zorvex_perception_node").
///
/// The constructor does all set-up: parameters, outputs, one short connection to read the
/// calibration and board name, the camera infos and the static frame tree on "/tf_static", the
/// estimator, and the running device with its two queue callbacks. Afterwards everything is
/// driven by the device: `imuCallback` runs on the SDK's thread of the "imu" queue and
/// `cameraCallback` on that of the "camera" queue; the node's only timer publishes its health
/// and it has no subscriptions.
///
/// Frames: prefix + "_base_frame" is the camera body (x forward, y left, z up); camera frames
/// follow the same axes and their "_optical_frame" children have x right, y down, z forward.
///
/// Published (relative names, "prefix" is the "oak_tf_prefix" parameter; stamps are host time):
/// - "imu" (sensor_msgs/Imu, 200 Hz): one message per accepted IMU sample, see `imuCallback`.
/// - "left/image_rect/compressed" and "left/camera_info": the rectified left image (JPEG,
///   format "jpeg") and `left_info()`, frame prefix + "_left_camera_optical_frame", one per
///   frame group at the frame time.
/// - "rgb/image_rect_color/compressed" (boards that stream colour) and "rgb/camera_info"
///   (boards with a colour camera): the same for the colour camera, frame prefix +
///   "_rgb_camera_optical_frame".
/// - "depth/image_rect" and its image_transport sibling "depth/camera_info": the depth image
///   aligned to the rectified left image (encoding "16UC1", millimetres, 0 = no depth) in the
///   left optical frame, with `left_info()` at the same stamp.
/// - "rgbd_image" (rtabmap_msgs/RGBDImage): the frame's bundle, see `cameraCallback`.
/// - "odom" (nav_msgs/Odometry) and the odom -> base transform on "/tf" (unless "publish_tf" is
///   false): IMU-rate odometry of the body frame once the estimator is initialized.
/// - "/tf_static": the camera's frame tree, once at construction.
/// - "/diagnostics" (diagnostic_msgs/DiagnosticArray, 1 Hz and on every change of level): the
///   node's health, see `NodeHealth`; published from a wall timer, so the node must be spun.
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

  /// Latency of the IMU callback, from the arrival of a batch to the publication of each of its
  /// IMU messages. Safe to call from any thread.
  LatencyRecorder::Summary imu_callback_latency() const { return imu_latency_.summary(); }
  /// Of that latency, the time per IMU sample spent inside the estimator's two calls
  /// (`feed_measurement_imu` and the odometry prediction). Both take the estimator's state lock,
  /// and their own work takes microseconds: the rest is waiting while a frame step holds the
  /// lock. Safe to call from any thread.
  LatencyRecorder::Summary imu_estimator_time() const { return imu_estimator_time_.summary(); }
  /// Duration of the camera callback per frame group (images, bundle and the estimator's frame
  /// step). Safe to call from any thread.
  LatencyRecorder::Summary camera_callback_duration() const { return camera_duration_.summary(); }

 private:
  /// Tests hand malformed device data to the queue callbacks through this peer.
  friend class ZorvexPerceptionNodePeer;

  /// One batch of IMU packets from the "imu" queue (SDK queue thread). Each new sample is
  /// converted to host time, fed to the estimator, turned into odometry once the estimator is
  /// initialized, and republished on "imu". Nothing escapes: a sample whose processing fails is
  /// logged and skipped, a message of another type is ignored.
  ///
  /// The "imu" message (frame prefix + "_imu_frame", IMU axes; stamp = host time of the mean of
  /// the accelerometer's and gyroscope's device times) carries the device's readings as they
  /// are: orientation = rotation vector (i, j, k, real), the IMU's orientation in the rotation
  /// vector's own reference frame; angular_velocity = gyroscope x, y, z (rad/s, uncalibrated);
  /// linear_acceleration = accelerometer x, y, z (m/s^2). Covariances (row-major 3 x 3,
  /// diagonal):
  /// - angular_velocity / linear_acceleration: the white-noise variance of one sample that the
  ///   estimator assumes, density^2 * 200 Hz from its configured densities (gyroscope
  ///   0.001 rad/s/sqrt(Hz) -> 2e-4 (rad/s)^2, accelerometer 0.01 m/s^2/sqrt(Hz) -> 0.02
  ///   (m/s^2)^2). Biases are not included.
  /// - orientation: accuracy^2 (rad^2) on the diagonal from the rotation vector's reported
  ///   accuracy (rad) when that is finite and positive; otherwise the orientation is marked
  ///   unknown (element 0 = -1, the rest 0, as sensor_msgs/Imu defines).
  void imuCallback(const std::shared_ptr<dai::ADatatype>& message);
  /// One synchronised frame group from the "camera" queue (SDK queue thread): images, camera
  /// infos and depth; after the 2 s IMU warm-up also the RGB-D bundle and the estimator's
  /// frame. A group lacking a member it should have, or with an unusable depth frame, is
  /// skipped with a warning; nothing escapes.
  ///
  /// The bundle on "rgbd_image": header = the left camera info's (frame time, left optical
  /// frame); rgb_camera_info = depth_camera_info = `left_info()` at that stamp; rgb_compressed =
  /// the left JPEG (format "jpeg"); depth = the depth image ("16UC1", millimetres, its own
  /// size). Key points (rectified left pixels) are exactly the points given to the estimator:
  /// - tracker: each tracked corner (size 3) except those the estimator would drop (position
  ///   not finite or outside the left image, `zorvex_vio::TrackBase::inside_image`), which
  ///   are left out of the estimator's frame as well; no descriptors.
  /// - network: the decoded keypoints with the packed descriptor matrix and the global
  ///   descriptor (see `decode_network_features`). When the network output cannot be decoded
  ///   the bundle has no key points, descriptors or global descriptor, and the estimator still
  ///   gets the frame time with no features (the filter steps as for a frame without
  ///   features); throttled warning "Frame without features".
  void cameraCallback(const std::shared_ptr<dai::ADatatype>& message);

  void processImuPacket(const dai::IMUPacket& packet,
                        std::chrono::steady_clock::time_point arrival);
  /// Odometry of one sample after initialization (A, t: base <- IMU). Adds the time spent in
  /// the estimator's prediction to `in_estimator`.
  void publishOdometry(const rclcpp::Time& stamp, const RigidTransform& T_BI,
                       std::uint64_t estimator_start,
                       std::chrono::steady_clock::duration& in_estimator);
  /// Records why no odometry is published ("" once it is again), logging each change.
  void setOdometryStopped(const char* reason);
  void processFrameGroup(dai::MessageGroup& group);
  /// Neural path: turns the network output of one frame into the frame's points, disparities
  /// (read from `disparity`, rectified left pixels), descriptors and the bundle's key points,
  /// descriptors and global descriptor. When the output cannot be decoded (throttled warning)
  /// it leaves `features` and `bundle` as they are: a frame without features, whose bundle is
  /// still published and whose time still reaches the estimator.
  void decodeNetworkFeatures(const dai::NNData& network, const cv::Mat& disparity,
                             zorvex_vio::FeatureData& features,
                             rtabmap_msgs::msg::RGBDImage& bundle);
  /// Host time of a device time (ns); the real-time clock is not safe for concurrent callers.
  rclcpp::Time hostTime(std::int64_t device_ns);

  bool publish_tf_;
  /// Real-time priority asked for the IMU callback's thread (0: none), and whether it was
  /// asked already (IMU thread only).
  int imu_thread_priority_ = 0;
  bool imu_thread_prioritized_ = false;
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
  /// Covariances of every "imu" message's angular velocity ((rad/s)^2) and linear acceleration
  /// ((m/s^2)^2), row-major 3 x 3: the estimator's per-sample noise variances on the diagonal.
  std::array<double, 9> angular_velocity_covariance_{};
  std::array<double, 9> linear_acceleration_covariance_{};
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

  /// prefix + "_imu_frame".
  std::string imu_frame_id_;
  /// Board profile: colour JPEGs streamed; a colour camera info exists.
  bool stream_colour_ = true;
  bool has_colour_info_ = true;
  /// `odom_reference_` holds a rotation-vector orientation (IMU thread only).
  bool odom_reference_set_ = false;
  /// The base <- IMU lookup fails since `mount_missing_since_` (IMU thread only).
  bool mount_missing_ = false;
  std::chrono::steady_clock::time_point mount_missing_since_;
  /// Odometry stops when no frame was taken by a running estimator for this long (s,
  /// parameter "odom_max_blind_seconds"): the IMU alone carries it no further.
  double odom_max_blind_seconds_ = 1.0;
  /// Host time (s) of the last frame taken by a running estimator; written by the camera
  /// thread, read by the IMU thread. -infinity before the first.
  std::atomic<double> last_trusted_frame_time_;
  /// IMU thread only: the estimator start the odometry reference belongs to (its restart
  /// count), the last published pose and its covariance (position, rotation), and what the
  /// odometry carries from earlier starts: the uncertainty of where the current start sits in
  /// the odometry frame.
  std::uint64_t odom_start_ = 0;
  bool odom_published_ = false;
  tf2::Transform last_odom_pose_;
  double last_odom_time_ = 0.0;       ///< host s
  double last_odom_speed_ = 0.0;      ///< m/s of the body origin
  double last_odom_turn_rate_ = 0.0;  ///< rad/s
  std::array<double, 36> last_pose_covariance_{};
  std::array<double, 36> start_pose_covariance_{};
  /// Why the odometry is not published ("" while it is); IMU thread only. The reasons that
  /// name a setting are built once, at construction.
  std::string odom_stopped_reason_;
  std::string odom_blind_reason_;
  std::string odom_unmounted_reason_;
  /// The estimator's refused-update count as last reported (camera thread only).
  std::uint64_t reported_refused_updates_ = 0;
  /// Serialises the two queue threads' use of `realtime_clock_`.
  std::mutex realtime_clock_mutex_;
  LatencyRecorder imu_latency_;
  LatencyRecorder imu_estimator_time_;
  LatencyRecorder camera_duration_;
  /// Health of the streams, the estimator and the odometry, and its publisher on
  /// "/diagnostics" (created before the queue callbacks are registered).
  std::unique_ptr<NodeHealth> health_;
  std::unique_ptr<DiagnosticsPublisher> diagnostics_;
};

}  // namespace zorvex_perception

#endif  // ZORVEX_PERCEPTION_ZORVEX_PERCEPTION_NODE_HPP
