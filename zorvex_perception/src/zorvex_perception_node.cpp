#include "zorvex_perception/zorvex_perception_node.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include <Eigen/Geometry>
#include <depthai/depthai.hpp>
#include <opencv2/core.hpp>

#include "cv_bridge/cv_bridge.h"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "image_transport/image_transport.hpp"
#include "rclcpp_components/register_node_macro.hpp"
#include "tf2/exceptions.h"
#include "tf2/time.h"
#include "zorvex_perception/board_profile.hpp"
#include "zorvex_perception/camera_infos.hpp"
#include "zorvex_perception/device_graph.hpp"
#include "zorvex_perception/measurement_inputs.hpp"
#include "zorvex_perception/node_health.hpp"
#include "zorvex_perception/odometry_output.hpp"
#include "zorvex_perception/static_frames.hpp"
#include "zorvex_perception/thread_priority.hpp"
#include "zorvex_perception/utils/network_features.hpp"
#include "zorvex_perception/vio_configuration.hpp"
#include "zorvex_vio/core/vio_manager.hpp"
#include "zorvex_vio/feat/track_base.hpp"
#include "zorvex_vio/propagation/propagator.hpp"

namespace zorvex_perception {
namespace {

constexpr unsigned int kCameraQueueSize = 5;
constexpr unsigned int kImuQueueSize = 50;

/// Frame groups before the IMU has run this long (s) give images only: the estimator's
/// initializer needs that much inertial history first.
constexpr double kFeatureWarmUpSeconds = 2.0;
/// The frame time is the depth frame's mid-exposure plus this (ns).
constexpr std::int64_t kFrameTimeOffsetNs = 3500000;
/// What the body may have done beyond its last published motion while the estimator was
/// lost (m/s, rad/s): the odometry's uncertainty when it continues.
constexpr double kUnseenSpeedMargin = 0.5;
constexpr double kUnseenTurnRateMargin = 0.3;
/// Minimum interval between repeated warnings about the same condition (ms).
constexpr int kWarnIntervalMs = 5000;

using SteadyTime =
    std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration>;

std::int64_t to_ns(SteadyTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

/// Row-major 3 x 3 covariance with `variance` on the diagonal.
std::array<double, 9> diagonal_covariance(double variance) {
  return {variance, 0.0, 0.0, 0.0, variance, 0.0, 0.0, 0.0, variance};
}

/// A JPEG member as a compressed image message.
std::unique_ptr<sensor_msgs::msg::CompressedImage> jpeg_message(
    const dai::ImgFrame& frame, const std_msgs::msg::Header& header) {
  auto msg = std::make_unique<sensor_msgs::msg::CompressedImage>();
  msg->header = header;
  msg->format = "jpeg";
  msg->data = frame.getData();
  return msg;
}

/// The device named by "mxid_or_name", or the first available one when it is empty. With no
/// device available the search result is an empty device description, which the SDK takes as
/// "wait for any device": refuse at once instead of hanging the constructor.
dai::DeviceInfo select_device(const std::string& device_id) {
  if (!device_id.empty()) return dai::DeviceInfo(device_id);
  const auto [found, info] = dai::DeviceBase::getFirstAvailableDevice(true);
  if (!found) throw std::runtime_error("No available devices");
  return info;
}

/// The opened device's id for the health statuses: its mxid, else the id or name it was
/// opened by.
std::string device_hardware_id(dai::Device& device, const dai::DeviceInfo& info) {
  std::string id;
  try {
    id = device.getMxId();
  } catch (const std::exception&) {
  }
  if (id.empty()) id = info.getMxId();
  if (id.empty()) id = info.name;
  return id;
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
  odom_unmounted_reason_ = "the body frame '" + base_frame_id_ + "' cannot be placed";
  odom_frame_id_ = declare_parameter<std::string>("odom_frame_id", "odom");
  ir_intensity_ = static_cast<float>(declare_parameter<double>("ir_intensity", 0.0));
  blob_path_ = declare_parameter<std::string>("blob_path", "");
  publish_tf_ = declare_parameter<bool>("publish_tf", true);
  OnlineCalibration online_calibration;
  online_calibration.camera_extrinsics =
      declare_parameter<bool>("estimate_camera_extrinsics", false);
  online_calibration.time_offset = declare_parameter<bool>("estimate_time_offset", false);
  odom_max_blind_seconds_ = declare_parameter<double>("odom_max_blind_seconds", 1.0);
  if (!(odom_max_blind_seconds_ > 0.0 && odom_max_blind_seconds_ <= 10.0)) {
    throw std::invalid_argument(
        "parameter 'odom_max_blind_seconds' must be above 0 and at most 10 s, not " +
        std::to_string(odom_max_blind_seconds_));
  }
  last_trusted_frame_time_.store(-std::numeric_limits<double>::infinity());
  char blind_reason[160];
  std::snprintf(blind_reason, sizeof blind_reason,
                "no frame taken by the estimator for more than %.1f s (odom_max_blind_seconds)",
                odom_max_blind_seconds_);
  odom_blind_reason_ = blind_reason;
  imu_thread_priority_ = declare_parameter<int>("imu_thread_priority", 10);
  if (imu_thread_priority_ < 0 || imu_thread_priority_ > 99) {
    throw std::invalid_argument("parameter 'imu_thread_priority' must be between 0 and 99, not " +
                                std::to_string(imu_thread_priority_));
  }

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
  stream_colour_ = profile.stream_colour;
  has_colour_info_ = profile.has_colour_info;
  imu_frame_id_ = tf_prefix_ + "_imu_frame";
  // Replaced by the first rotation-vector orientation; identity until then.
  odom_reference_ = tf2::Transform::getIdentity();

  const CameraInfos infos = make_camera_infos(calibration, profile, tf_prefix_);
  left_info_ = infos.left;
  right_info_ = infos.right;
  rgb_info_ = infos.rgb;

  const builtin_interfaces::msg::Time stamp = now();
  for (const TransformBatch& batch :
       static_frame_batches(calibration, profile, tf_prefix_, infos.baseline, stamp)) {
    static_broadcaster_.sendTransform(batch);
  }

  // The estimator: rectified left/right as cameras 0/1, placed as the calibration measured
  // them; tracker ids unless a network is used.
  const RectifiedCameraPlacement placement =
      calibrated_camera_placement(calibration, profile, infos.baseline);
  if (!placement.fallback_reason.empty() && !profile.base_between_stereo) {
    RCLCPP_WARN(get_logger(), "Stereo cameras placed as drawn: %s",
                placement.fallback_reason.c_str());
  }
  auto vio = std::make_unique<zorvex_vio::VioManager>(make_vio_options(
      left_info_, right_info_, profile, placement, online_calibration, blob_path_.empty()));
  std::swap(vio_, vio);  // a previous manager, if any, goes only after the new one is in place
  vio.reset();
  // The "imu" messages state the noise the estimator assumes for each sample: its densities as
  // the manager holds them, at the rate the device graph requests.
  const ImuSampleVariances imu_variances =
      imu_sample_variances(vio_->get_params().imu_noises, static_cast<double>(kImuRateHz));
  angular_velocity_covariance_ = diagonal_covariance(imu_variances.gyro);
  linear_acceleration_covariance_ = diagonal_covariance(imu_variances.accel);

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
    health_ = std::make_unique<NodeHealth>(get_name(), device_hardware_id(*device_, device_info));
    diagnostics_ = std::make_unique<DiagnosticsPublisher>(*this, *health_);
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

rclcpp::Time ZorvexPerceptionNode::hostTime(std::int64_t device_ns) {
  std::lock_guard<std::mutex> lock(realtime_clock_mutex_);
  return realtime_clock_.now(rclcpp::Time(device_ns, RCL_SYSTEM_TIME));
}

void ZorvexPerceptionNode::imuCallback(const std::shared_ptr<dai::ADatatype>& message) {
  const auto arrival = std::chrono::steady_clock::now();
  if (!imu_thread_prioritized_) {
    // The IMU-rate odometry is only as steady as this thread's access to a CPU: asked once,
    // on the SDK's IMU queue thread that runs every callback.
    imu_thread_prioritized_ = true;
    if (imu_thread_priority_ > 0) {
      const std::string refused = request_realtime_priority(imu_thread_priority_);
      if (refused.empty()) {
        RCLCPP_INFO(get_logger(), "IMU callback at real-time priority %d", imu_thread_priority_);
      } else {
        RCLCPP_INFO(get_logger(),
                    "IMU callback at normal priority (real-time priority %d refused: %s); on a "
                    "busy machine the odometry then arrives with more jitter. An rtprio limit "
                    "or CAP_SYS_NICE allows it; imu_thread_priority 0 does not ask.",
                    imu_thread_priority_, refused.c_str());
      }
    }
  }
  const auto imu = std::dynamic_pointer_cast<dai::IMUData>(message);
  if (!imu) {
    RCLCPP_WARN_ONCE(get_logger(), "Ignoring a message that is not IMU data on the IMU queue");
    return;
  }
  for (const dai::IMUPacket& packet : imu->packets) {
    // An exception must not reach the SDK's queue thread (it would end the stream): the
    // sample is lost, the next one is processed normally.
    try {
      processImuPacket(packet, arrival);
    } catch (const std::exception& e) {
      RCLCPP_ERROR_THROTTLE(get_logger(), *get_clock(), kWarnIntervalMs, "IMU sample skipped: %s",
                            e.what());
    } catch (...) {
      RCLCPP_ERROR_THROTTLE(get_logger(), *get_clock(), kWarnIntervalMs,
                            "IMU sample skipped: unknown error");
    }
  }
}

void ZorvexPerceptionNode::processImuPacket(const dai::IMUPacket& packet,
                                            std::chrono::steady_clock::time_point arrival) {
  const dai::IMUReportAccelerometer& accel = packet.acceleroMeter;
  const dai::IMUReportGyroscope& gyro = packet.gyroscope;
  const dai::IMUReportRotationVectorWAcc& rv = packet.rotationVector;

  // Duplicated or reordered packets never reach the estimator.
  const std::int64_t t_dev =
      imu_sample_time_ns(to_ns(accel.getTimestampDevice()), to_ns(gyro.getTimestampDevice()));
  if (t_dev <= last_imu_stamp_ns_) return;
  last_imu_stamp_ns_ = t_dev;
  health_->imu_sample(arrival);

  const Eigen::Vector3d gyro_reading(gyro.x, gyro.y, gyro.z);
  const Eigen::Vector3d accel_reading(accel.x, accel.y, accel.z);
  if (!zorvex_vio::plausible_imu_reading(gyro_reading, accel_reading)) {
    // A broken reading (not finite, or larger than any IMU measures) is neither estimated with
    // nor passed on to consumers of "imu".
    RCLCPP_WARN_THROTTLE(get_logger(), *get_clock(), kWarnIntervalMs,
                         "IMU sample skipped: reading not finite or out of range (gyro %g %g %g "
                         "rad/s, accel %g %g %g m/s^2)",
                         gyro.x, gyro.y, gyro.z, accel.x, accel.y, accel.z);
    return;
  }

  const rclcpp::Time t_host = hostTime(t_dev);
  const double t_host_s = t_host.seconds();
  if (first_imu_time_.load(std::memory_order_acquire) == 0.0) {
    first_imu_time_.store(t_host_s, std::memory_order_release);
  }

  zorvex_vio::ImuData sample;
  sample.timestamp = t_host_s;
  sample.gyro = gyro_reading;
  sample.accel = accel_reading;
  // Time inside the estimator (intake and prediction), for the latency summary.
  const auto estimator_start = std::chrono::steady_clock::now();
  const zorvex_vio::Status taken = vio_->feed_measurement_imu(sample);
  std::chrono::steady_clock::duration in_estimator =
      std::chrono::steady_clock::now() - estimator_start;
  if (!taken) {
    // The sample is still published; the estimator says why it could not use it (after the
    // checks above, typically a host time that did not advance because the device-to-host
    // clock mapping stepped back).
    RCLCPP_WARN_THROTTLE(get_logger(), *get_clock(), kWarnIntervalMs,
                         "IMU sample not taken by the estimator: %s", taken.to_string().c_str());
  }

  // base <- IMU at the sample time. Without it (nothing connects the body frame to the camera
  // yet) only this sample's odometry is skipped.
  bool have_mount = false;
  RigidTransform T_BI;
  try {
    const geometry_msgs::msg::TransformStamped mount =
        tf_buffer_->lookupTransform(base_frame_id_, imu_frame_id_,
                                    tf2::TimePoint(std::chrono::nanoseconds(t_host.nanoseconds())));
    const auto& q = mount.transform.rotation;
    const auto& p = mount.transform.translation;
    T_BI.R = Eigen::Quaterniond(q.w, q.x, q.y, q.z).normalized().toRotationMatrix();
    T_BI.p = Eigen::Vector3d(p.x, p.y, p.z);
    have_mount = T_BI.R.allFinite() && T_BI.p.allFinite();
  } catch (const tf2::TransformException& e) {
    // The body frame's publisher may start after the node (or the listener may not have
    // received it yet): complain only once it has been missing for a while.
    if (!mount_missing_) {
      mount_missing_ = true;
      mount_missing_since_ = arrival;
    } else if (arrival - mount_missing_since_ > std::chrono::seconds(2)) {
      RCLCPP_WARN_THROTTLE(get_logger(), *get_clock(), 10000,
                           "No odometry: cannot place '%s' in '%s' (%s). A robot description or "
                           "a static transform must connect '%s' to the camera's frames.",
                           imu_frame_id_.c_str(), base_frame_id_.c_str(), e.what(),
                           base_frame_id_.c_str());
    }
  }
  if (have_mount) {
    mount_missing_ = false;
    const bool initialized = vio_->initialized();
    // A new start of the estimator (after it was lost) continues the odometry from its last
    // published pose; until then the reference keeps the earlier start's.
    const std::uint64_t start = vio_->restarts();
    // The body orientation in the rotation vector's frame is the odometry's starting
    // orientation: every sample before initialization updates it. Should the estimator come up
    // before the body frame was known, this sample's orientation is the start.
    if (!odom_initialized_ && (!initialized || !odom_reference_set_)) {
      odom_reference_ = to_tf2(
          reference_from_rotation_vector(hamilton_rotation(rv.i, rv.j, rv.k, rv.real), T_BI.R));
      odom_reference_set_ = true;
    }
    if (initialized) {
      publishOdometry(t_host, T_BI, start, in_estimator);
    } else {
      setOdometryStopped(odom_initialized_ ? "the estimator lost track and is starting again"
                                           : "the estimator is initializing");
    }
  } else {
    setOdometryStopped(odom_unmounted_reason_.c_str());
  }

  auto msg = std::make_unique<sensor_msgs::msg::Imu>();
  msg->header.stamp = t_host;
  msg->header.frame_id = imu_frame_id_;
  msg->orientation.x = rv.i;
  msg->orientation.y = rv.j;
  msg->orientation.z = rv.k;
  msg->orientation.w = rv.real;
  msg->angular_velocity.x = gyro.x;
  msg->angular_velocity.y = gyro.y;
  msg->angular_velocity.z = gyro.z;
  msg->linear_acceleration.x = accel.x;
  msg->linear_acceleration.y = accel.y;
  msg->linear_acceleration.z = accel.z;
  msg->angular_velocity_covariance = angular_velocity_covariance_;
  msg->linear_acceleration_covariance = linear_acceleration_covariance_;
  // The rotation vector's accuracy (rad) as a per-axis standard deviation. Without a usable
  // accuracy the orientation is declared unknown rather than exact (all zeros would say exact).
  const float accuracy = rv.rotationVectorAccuracy;
  if (std::isfinite(accuracy) && accuracy > 0.0f) {
    msg->orientation_covariance =
        diagonal_covariance(static_cast<double>(accuracy) * static_cast<double>(accuracy));
  } else {
    msg->orientation_covariance[0] = -1.0;
  }
  imu_pub_->publish(std::move(msg));
  imu_latency_.record(std::chrono::steady_clock::now() - arrival);
  imu_estimator_time_.record(in_estimator);
}

void ZorvexPerceptionNode::setOdometryStopped(const char* reason) {
  // Called for every IMU sample: nothing is built or stored unless the reason changes.
  if (odom_stopped_reason_ == reason) return;
  if (*reason == '\0') {
    RCLCPP_INFO(get_logger(), odom_published_ ? "Odometry published again" : "Odometry started");
  } else if (odom_initialized_) {
    RCLCPP_WARN(get_logger(), "Odometry stopped: %s", reason);
  }
  odom_stopped_reason_ = reason;
  health_->set_odometry(*reason == '\0', odom_stopped_reason_);
}

void ZorvexPerceptionNode::publishOdometry(const rclcpp::Time& stamp, const RigidTransform& T_BI,
                                           std::uint64_t estimator_start,
                                           std::chrono::steady_clock::duration& in_estimator) {
  // Without frames the IMU alone carries the odometry, its covariance growing with the IMU's
  // noise; beyond the bound it is not worth publishing.
  const double blind = stamp.seconds() - last_trusted_frame_time_.load(std::memory_order_acquire);
  if (odom_initialized_ && blind > odom_max_blind_seconds_) {
    setOdometryStopped(odom_blind_reason_.c_str());
    return;
  }
  Eigen::Matrix<double, 13, 1> x;
  Eigen::Matrix<double, 12, 12> P;
  const auto start = std::chrono::steady_clock::now();
  const bool predicted = vio_->predict_imu_rate(stamp.seconds(), x, P);
  in_estimator += std::chrono::steady_clock::now() - start;
  if (!predicted) return;
  if (!x.allFinite() || !P.allFinite()) {
    RCLCPP_WARN_THROTTLE(get_logger(), *get_clock(), kWarnIntervalMs,
                         "Odometry skipped: the estimator's prediction is not finite");
    return;
  }
  RigidTransform reference = from_tf2(odom_reference_);
  using Covariance6 = Eigen::Matrix<double, 6, 6, Eigen::RowMajor>;
  if (odom_initialized_ && estimator_start != odom_start_) {
    // A new start: its world frame is placed so that the odometry continues from the last
    // published pose, and that pose's uncertainty stays with every later pose.
    if (odom_published_) {
      reference = continued_reference(reference, from_tf2(last_odom_pose_),
                                      body_pose_in_world(x, T_BI.R, T_BI.p));
      // Where the body went while nothing was published is not known: its motion at the last
      // published pose, plus a margin, over the time without odometry, stands for it.
      const double unseen = std::max(0.0, stamp.seconds() - last_odom_time_);
      const double position_sigma = (last_odom_speed_ + kUnseenSpeedMargin) * unseen;
      const double yaw_sigma = (last_odom_turn_rate_ + kUnseenTurnRateMargin) * unseen;
      Covariance6 start = Eigen::Map<const Covariance6>(last_pose_covariance_.data());
      start.diagonal().head<3>().array() += position_sigma * position_sigma;
      start(5, 5) += yaw_sigma * yaw_sigma;
      Eigen::Map<Covariance6>(start_pose_covariance_.data()) = start;
      RCLCPP_WARN(get_logger(),
                  "Odometry continues from its last pose after the estimator started again; "
                  "%.1f s of motion were not seen (position uncertainty +%.2f m, heading "
                  "+%.0f deg)",
                  unseen, position_sigma, yaw_sigma * 180.0 / M_PI);
    }
    odom_start_ = estimator_start;
  } else if (!odom_initialized_) {
    odom_start_ = estimator_start;
  }
  BodyOdometry odometry;
  if (!body_odometry(x, P, T_BI.R, T_BI.p, reference, odom_initialized_, odometry)) {
    RCLCPP_WARN_THROTTLE(get_logger(), *get_clock(), kWarnIntervalMs,
                         "Odometry skipped: the estimator's prediction is not finite");
    return;
  }
  odom_reference_ = to_tf2(reference);
  odometry.covariance.topLeftCorner<6, 6>() +=
      Eigen::Map<const Covariance6>(start_pose_covariance_.data());
  setOdometryStopped("");

  auto msg = std::make_unique<nav_msgs::msg::Odometry>();
  msg->header.stamp = stamp;
  msg->header.frame_id = odom_frame_id_;
  msg->child_frame_id = base_frame_id_;
  fill_odometry(odometry, *msg);

  if (publish_tf_) {
    geometry_msgs::msg::TransformStamped transform;
    transform.header = msg->header;
    transform.child_frame_id = base_frame_id_;
    transform.transform.translation.x = msg->pose.pose.position.x;
    transform.transform.translation.y = msg->pose.pose.position.y;
    transform.transform.translation.z = msg->pose.pose.position.z;
    transform.transform.rotation = msg->pose.pose.orientation;
    tf_broadcaster_.sendTransform(transform);
  }
  last_odom_pose_ = to_tf2(odometry.T_OB);
  std::copy(msg->pose.covariance.begin(), msg->pose.covariance.end(),
            last_pose_covariance_.begin());
  last_odom_time_ = stamp.seconds();
  last_odom_speed_ = odometry.linear.norm();
  last_odom_turn_rate_ = odometry.angular.norm();
  odom_published_ = true;
  odom_pub_->publish(std::move(msg));
}

void ZorvexPerceptionNode::cameraCallback(const std::shared_ptr<dai::ADatatype>& message) {
  const auto arrival = std::chrono::steady_clock::now();
  const auto group = std::dynamic_pointer_cast<dai::MessageGroup>(message);
  if (!group) {
    RCLCPP_WARN_ONCE(get_logger(),
                     "Ignoring a message that is not a frame group on the camera queue");
    return;
  }
  health_->frame_group(arrival);
  // Nothing may reach the SDK's queue thread: the frame is lost, the next one is processed.
  try {
    processFrameGroup(*group);
  } catch (const std::exception& e) {
    RCLCPP_ERROR_THROTTLE(get_logger(), *get_clock(), kWarnIntervalMs, "Frame group skipped: %s",
                          e.what());
  } catch (...) {
    RCLCPP_ERROR_THROTTLE(get_logger(), *get_clock(), kWarnIntervalMs,
                          "Frame group skipped: unknown error");
  }
  camera_duration_.record(std::chrono::steady_clock::now() - arrival);
}

void ZorvexPerceptionNode::processFrameGroup(dai::MessageGroup& group) {
  const bool neural = !blob_path_.empty();
  const auto depth = group.get<dai::ImgFrame>("depth");
  const auto left = group.get<dai::ImgFrame>("left");
  const auto rgb = stream_colour_ ? group.get<dai::ImgFrame>("rgb") : nullptr;
  const auto tracked = neural ? nullptr : group.get<dai::TrackedFeatures>("feat");
  const auto network = neural ? group.get<dai::NNData>("feat") : nullptr;
  const char* missing = !depth                     ? "depth"
                        : !left                    ? "left"
                        : (stream_colour_ && !rgb) ? "rgb"
                        : (!tracked && !network)   ? "feat"
                                                   : nullptr;
  if (missing != nullptr) {
    RCLCPP_WARN_THROTTLE(get_logger(), *get_clock(), kWarnIntervalMs,
                         "Frame group without a usable '%s' member skipped", missing);
    return;
  }

  // The depth frame must hold the 16-bit pixels it declares before it is wrapped.
  const std::size_t width = depth->getWidth();
  const std::size_t height = depth->getHeight();
  const std::vector<std::uint8_t>& depth_bytes = depth->getData();
  if (depth->getType() != dai::ImgFrame::Type::RAW16 || width == 0 || height == 0 ||
      depth_bytes.size() < width * height * sizeof(std::uint16_t)) {
    RCLCPP_WARN_THROTTLE(get_logger(), *get_clock(), kWarnIntervalMs,
                         "Frame group skipped: the depth frame (%zu x %zu, %zu bytes) is not a "
                         "16-bit image of that size",
                         width, height, depth_bytes.size());
    return;
  }
  const cv::Mat depth_mm(static_cast<int>(height), static_cast<int>(width), CV_16UC1,
                         const_cast<std::uint8_t*>(depth_bytes.data()));

  // 1. Frame time: mid-exposure of the depth frame plus the fixed offset, in host time.
  const rclcpp::Time stamp = hostTime(
      to_ns(depth->getTimestampDevice(dai::CameraExposureOffset::MIDDLE)) + kFrameTimeOffsetNs);
  rgb_info_.header.stamp = stamp;
  left_info_.header.stamp = stamp;

  // 2. Colour image (streamed boards) and colour camera info (boards with a colour camera).
  if (has_colour_info_) {
    if (stream_colour_) rgb_compressed_pub_->publish(jpeg_message(*rgb, rgb_info_.header));
    rgb_info_pub_->publish(std::make_unique<sensor_msgs::msg::CameraInfo>(rgb_info_));
  }

  // 3.-5. Left image, bundle and depth.
  auto left_jpeg = jpeg_message(*left, left_info_.header);
  auto bundle = std::make_unique<rtabmap_msgs::msg::RGBDImage>();
  bundle->header = left_info_.header;
  bundle->rgb_camera_info = left_info_;
  bundle->depth_camera_info = left_info_;
  bundle->rgb_compressed = *left_jpeg;
  cv_bridge::CvImage(left_info_.header, "16UC1", depth_mm).toImageMsg(bundle->depth);

  // 6. Publish the images.
  left_compressed_pub_->publish(std::move(left_jpeg));
  left_info_pub_->publish(std::make_unique<sensor_msgs::msg::CameraInfo>(left_info_));
  depth_pub_.publish(bundle->depth, left_info_);

  // 7. Features only once the estimator has had 2 s of IMU data.
  const double first_imu = first_imu_time_.load(std::memory_order_acquire);
  if (first_imu == 0.0 || !(stamp.seconds() - first_imu > kFeatureWarmUpSeconds)) return;

  // 8. Disparity (px) = fx * B * 1000 / depth (mm); the right p[3] is -fx * B.
  const cv::Mat disparity = disparity_map(depth_mm, -1000.0 * right_info_.p[3]);

  // 9.-11. The frame's features.
  zorvex_vio::FeatureData features;
  features.timestamp = stamp.seconds();
  features.cam_id_left = 0;
  features.cam_id_right = 1;
  if (!neural) {
    const std::vector<dai::TrackedFeature>& list = tracked->trackedFeatures;
    features.points.reserve(list.size());
    features.disparities.reserve(list.size());
    features.ids.reserve(list.size());
    bundle->key_points.reserve(list.size());
    // Camera 0 of the estimator has the left camera info's size.
    const int image_width = static_cast<int>(left_info_.width);
    const int image_height = static_cast<int>(left_info_.height);
    for (const dai::TrackedFeature& f : list) {
      const cv::Point2f position(f.position.x, f.position.y);
      // A position the estimator's intake would drop (not finite, or outside the left image) is
      // no key point either: the bundle and the estimator see the same points.
      if (!zorvex_vio::TrackBase::inside_image(position, image_width, image_height)) continue;
      features.points.push_back(position);
      // Outside the depth image (or not finite): no right observation.
      features.disparities.push_back(disparity_at(disparity, f.position.x, f.position.y));
      features.ids.push_back(f.id);
      rtabmap_msgs::msg::KeyPoint key_point;
      key_point.pt.x = f.position.x;
      key_point.pt.y = f.position.y;
      key_point.size = 3.0f;
      bundle->key_points.push_back(key_point);
    }
  } else {
    // Unusable network output leaves both empty: a frame without features.
    decodeNetworkFeatures(*network, disparity, features, *bundle);
  }

  // 12.-13. Bundle, then the estimator (which refuses, returning false, what it cannot use). A
  // frame without features still steps the filter to its time.
  rgbd_pub_->publish(std::move(bundle));
  const zorvex_vio::Status taken = vio_->feed_measurement_feature(features);
  // A frame taken by a running estimator keeps the odometry going.
  if (taken && vio_->initialized()) {
    last_trusted_frame_time_.store(stamp.seconds(), std::memory_order_release);
  }
  health_->estimator_frame(std::chrono::steady_clock::now(), features.points.size(), taken.ok());
  health_->set_estimator_health(vio_->health());
  if (!taken) {
    RCLCPP_WARN_THROTTLE(get_logger(), *get_clock(), kWarnIntervalMs,
                         "Frame not taken by the estimator: %s", taken.to_string().c_str());
  } else if (!vio_->initialized()) {
    // Waiting for the initializer's window is normal at start; a lasting reason (a moving
    // platform without the dynamic initializer, an IMU that is not at rest) shows here.
    RCLCPP_INFO_THROTTLE(get_logger(), *get_clock(), kWarnIntervalMs,
                         "Estimator not initialized yet: %s",
                         vio_->initialization_status().to_string().c_str());
  }
  const std::uint64_t refused = vio_->refused_updates();
  if (refused != reported_refused_updates_) {
    RCLCPP_WARN_THROTTLE(get_logger(), *get_clock(), kWarnIntervalMs,
                         "The estimator refused %llu update(s) in all (its covariance is no "
                         "longer positive definite, or a measurement was not finite); the "
                         "odometry may be degrading",
                         static_cast<unsigned long long>(refused));
    reported_refused_updates_ = refused;
  }
}

void ZorvexPerceptionNode::decodeNetworkFeatures(const dai::NNData& network,
                                                 const cv::Mat& disparity,
                                                 zorvex_vio::FeatureData& features,
                                                 rtabmap_msgs::msg::RGBDImage& bundle) {
  std::string error;
  const cv::Size image_size(static_cast<int>(left_info_.width),
                            static_cast<int>(left_info_.height));
  // On failure the decoder changes neither output.
  if (decode_network_features(network, disparity, image_size, features, bundle, error)) return;
  RCLCPP_WARN_THROTTLE(get_logger(), *get_clock(), kWarnIntervalMs, "Frame without features: %s",
                       error.c_str());
}

}  // namespace zorvex_perception

RCLCPP_COMPONENTS_REGISTER_NODE(zorvex_perception::ZorvexPerceptionNode)
