// Device data handed to the node's queue callbacks: what the IMU, bundle and depth messages carry
// for known samples and frame groups, and malformed data: nothing brings the node down, bad
// samples and groups are dropped with a log line, and the node keeps publishing what is good.
// (That the estimator carries on with the good data after refusing bad data is shown on the
// estimator's own intake; the construction-time failures are in the node and executable tests.)
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <depthai/depthai.hpp>

#include "imu_packets.hpp"
#include "log_capture.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rtabmap_msgs/msg/rgbd_image.hpp"
#include "sensor_msgs/msg/camera_info.hpp"
#include "sensor_msgs/msg/compressed_image.hpp"
#include "sensor_msgs/msg/image.hpp"
#include "sensor_msgs/msg/imu.hpp"
#include "zorvex_perception/device_graph.hpp"
#include "zorvex_perception/utils/network_features.hpp"
#include "zorvex_perception/zorvex_perception_node.hpp"
#include "zorvex_vio/core/vio_manager.hpp"

#ifdef ZORVEX_HAVE_SIM_BLOB
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "zorvex_dai_sim/keypoint_network.hpp"
#include "zorvex_perception/model_file.hpp"
#endif

namespace zorvex_perception {

/// Drives the node's queue callbacks from the test's thread.
class ZorvexPerceptionNodePeer {
 public:
  explicit ZorvexPerceptionNodePeer(ZorvexPerceptionNode& node) : node_(node) {}
  void imu(const std::shared_ptr<dai::ADatatype>& m) { node_.imuCallback(m); }
  void camera(const std::shared_ptr<dai::ADatatype>& m) { node_.cameraCallback(m); }
  /// Device time (ns) of the last IMU sample the node accepted.
  std::int64_t last_imu_stamp_ns() const { return node_.last_imu_stamp_ns_; }
  /// Continuous-time IMU noise densities of the node's estimator.
  zorvex_vio::NoiseManager imu_noises() const { return node_.vio_->get_params().imu_noises; }
  /// Whether the node's estimator takes a frame without features at host time `t` (s). It
  /// refuses one before the last frame it took, so this tells whether the node fed a later one.
  bool estimator_takes_empty_frame(double t) {
    zorvex_vio::FeatureData frame;
    frame.timestamp = t;
    frame.cam_id_left = 0;
    frame.cam_id_right = 1;
    return node_.vio_->feed_measurement_feature(frame).ok();
  }

 private:
  ZorvexPerceptionNode& node_;
};

}  // namespace zorvex_perception

namespace {

using zorvex_perception::ZorvexPerceptionNode;
using zorvex_perception::ZorvexPerceptionNodePeer;

constexpr std::int64_t kMs = 1000000;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

double seconds(const builtin_interfaces::msg::Time& t) {
  return static_cast<double>(t.sec) + 1e-9 * static_cast<double>(t.nanosec);
}

void expect_same_stamp(const builtin_interfaces::msg::Time& a,
                       const builtin_interfaces::msg::Time& b) {
  EXPECT_EQ(a.sec, b.sec);
  EXPECT_EQ(a.nanosec, b.nanosec);
}

/// Every field of two camera infos agrees (messages here have no equality operator).
void expect_same_info(const sensor_msgs::msg::CameraInfo& a,
                      const sensor_msgs::msg::CameraInfo& b) {
  expect_same_stamp(a.header.stamp, b.header.stamp);
  EXPECT_EQ(a.header.frame_id, b.header.frame_id);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.distortion_model, b.distortion_model);
  EXPECT_EQ(a.d, b.d);
  EXPECT_EQ(a.k, b.k);
  EXPECT_EQ(a.r, b.r);
  EXPECT_EQ(a.p, b.p);
  EXPECT_EQ(a.binning_x, b.binning_x);
  EXPECT_EQ(a.binning_y, b.binning_y);
  EXPECT_EQ(a.roi.x_offset, b.roi.x_offset);
  EXPECT_EQ(a.roi.width, b.roi.width);
}

/// Row-major 3 x 3 with `v` on the diagonal.
std::array<double, 9> diagonal(double v) {
  return {v, 0, 0, 0, v, 0, 0, 0, v};
}

using zorvex_perception_test::device_stamp;
using zorvex_perception_test::packet;

std::shared_ptr<dai::IMUData> batch(const std::vector<dai::IMUPacket>& packets) {
  auto m = std::make_shared<dai::IMUData>();
  m->packets = packets;
  return m;
}

/// Bytes of a frame: 16-bit little-endian depths of 0.5 to 5.5 m (mm) that differ from pixel to
/// pixel, so that a moved or reordered pixel shows; for a JPEG just as distinct bytes.
std::vector<std::uint8_t> frame_bytes(std::size_t bytes) {
  std::vector<std::uint8_t> data(bytes, 0);
  for (std::size_t k = 0; k + 1 < bytes; k += 2) {
    const unsigned depth_mm = 500 + static_cast<unsigned>((k / 2 * 7) % 5000);
    data[k] = static_cast<std::uint8_t>(depth_mm & 0xff);
    data[k + 1] = static_cast<std::uint8_t>(depth_mm >> 8);
  }
  return data;
}

std::shared_ptr<dai::ImgFrame> frame(dai::ImgFrame::Type type, unsigned width, unsigned height,
                                     std::size_t bytes, std::int64_t ns) {
  auto f = std::make_shared<dai::ImgFrame>();
  f->setType(type);
  f->setSize(width, height);
  f->setData(frame_bytes(bytes));
  f->setTimestampDevice(
      std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration>(
          std::chrono::nanoseconds(ns)));
  return f;
}

struct GroupOptions {
  unsigned depth_width = 640, depth_height = 400;
  std::size_t depth_bytes = 640 * 400 * 2;
  std::size_t left_bytes = 100;  ///< size of the left JPEG
  bool with_feat = true;
  std::vector<dai::Point2f> points = {{100.5f, 50.5f}, {320.f, 200.f}};
  /// The "feat" member instead of tracked `points` (network output for a network node).
  std::shared_ptr<dai::ADatatype> feat;
};

std::shared_ptr<dai::MessageGroup> group(std::int64_t ns, const GroupOptions& o) {
  auto g = std::make_shared<dai::MessageGroup>();
  g->add("depth",
         std::static_pointer_cast<dai::ADatatype>(
             frame(dai::ImgFrame::Type::RAW16, o.depth_width, o.depth_height, o.depth_bytes, ns)));
  g->add("left", std::static_pointer_cast<dai::ADatatype>(
                     frame(dai::ImgFrame::Type::BITSTREAM, 0, 0, o.left_bytes, ns)));
  g->add("rgb", std::static_pointer_cast<dai::ADatatype>(
                    frame(dai::ImgFrame::Type::BITSTREAM, 0, 0, 100, ns)));
  if (o.feat) {
    g->add("feat", o.feat);
  } else if (o.with_feat) {
    auto features = std::make_shared<dai::TrackedFeatures>();
    std::uint32_t id = 1;
    for (const dai::Point2f& p : o.points) {
      dai::TrackedFeature f;
      f.position = p;
      f.id = id++;
      features->trackedFeatures.push_back(f);
    }
    g->add("feat", std::static_pointer_cast<dai::ADatatype>(features));
  }
  return g;
}

class DeviceDataTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  /// Starts the node with `parameters` ("name:=value") on a short simulated stream and waits
  /// for its end: afterwards the test's thread is the only one in the callbacks.
  void start(const std::vector<std::string>& parameters) {
    setenv("ZORVEX_SIM_DEVICES", "board=DM9098,scene=room_walk,duration=1", 1);
    const char* argv[] = {"test"};
    rclcpp::init(1, argv);
    log_ = std::make_unique<zorvex_perception_test::LogCapture>();
    observer_ = std::make_shared<rclcpp::Node>("device_data_observer");
    const rclcpp::QoS deep(100000);
    imu_sub_ = observer_->create_subscription<sensor_msgs::msg::Imu>(
        "imu", deep, [this](const sensor_msgs::msg::Imu& m) { imu_.push_back(m); });
    left_sub_ = observer_->create_subscription<sensor_msgs::msg::CompressedImage>(
        "left/image_rect/compressed", deep,
        [this](const sensor_msgs::msg::CompressedImage& m) { left_images_.push_back(m); });
    left_info_sub_ = observer_->create_subscription<sensor_msgs::msg::CameraInfo>(
        "left/camera_info", deep,
        [this](const sensor_msgs::msg::CameraInfo& m) { left_infos_.push_back(m); });
    depth_sub_ = observer_->create_subscription<sensor_msgs::msg::Image>(
        "depth/image_rect", deep,
        [this](const sensor_msgs::msg::Image& m) { depth_images_.push_back(m); });
    // The sibling topic image_transport derives from "depth/image_rect".
    depth_info_sub_ = observer_->create_subscription<sensor_msgs::msg::CameraInfo>(
        "depth/camera_info", deep,
        [this](const sensor_msgs::msg::CameraInfo& m) { depth_infos_.push_back(m); });
    bundle_sub_ = observer_->create_subscription<rtabmap_msgs::msg::RGBDImage>(
        "rgbd_image", deep,
        [this](const rtabmap_msgs::msg::RGBDImage& m) { bundles_.push_back(m); });
    executor_.add_node(observer_);
    std::vector<std::string> arguments = {"--ros-args"};
    for (const std::string& p : parameters) {
      arguments.push_back("-p");
      arguments.push_back(p);
    }
    node_ = std::make_shared<ZorvexPerceptionNode>(rclcpp::NodeOptions().arguments(arguments));
    peer_ = std::make_unique<ZorvexPerceptionNodePeer>(*node_);
    // Wait for the end of the stream: nothing new for half a second. Receiving the last messages
    // also orders the queue threads' last writes before this thread's calls.
    std::size_t seen = 0, images = 0;
    auto quiet_since = std::chrono::steady_clock::now();
    const auto limit = quiet_since + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
      executor_.spin_some();
      if (imu_.size() != seen || left_images_.size() != images) {
        seen = imu_.size();
        images = left_images_.size();
        quiet_since = std::chrono::steady_clock::now();
      } else if (seen > 0 &&
                 std::chrono::steady_clock::now() - quiet_since > std::chrono::milliseconds(500)) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(imu_.size(), 100u);
    clear();
  }
  void TearDown() override {
    peer_.reset();
    node_.reset();
    log_.reset();
    if (rclcpp::ok()) rclcpp::shutdown();
  }

  void clear() {
    imu_.clear();
    left_images_.clear();
    left_infos_.clear();
    depth_images_.clear();
    depth_infos_.clear();
    bundles_.clear();
  }
  void deliver() { executor_.spin_some(); }

  /// IMU samples every 5 ms after the stream's last one, up to `seconds` later; returns the
  /// device time of the last.
  std::int64_t feed_good_imu(double seconds) {
    std::int64_t t = peer_->last_imu_stamp_ns();
    std::vector<dai::IMUPacket> packets;
    for (int k = 0; k < static_cast<int>(seconds * 200); ++k) {
      t += 5 * kMs;
      packets.push_back(packet(t));
    }
    peer_->imu(batch(packets));
    return t;
  }

  std::unique_ptr<zorvex_perception_test::LogCapture> log_;
  std::shared_ptr<rclcpp::Node> observer_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::shared_ptr<ZorvexPerceptionNode> node_;
  std::unique_ptr<ZorvexPerceptionNodePeer> peer_;
  rclcpp::Subscription<sensor_msgs::msg::Imu>::SharedPtr imu_sub_;
  rclcpp::Subscription<sensor_msgs::msg::CompressedImage>::SharedPtr left_sub_;
  rclcpp::Subscription<sensor_msgs::msg::CameraInfo>::SharedPtr left_info_sub_;
  rclcpp::Subscription<sensor_msgs::msg::Image>::SharedPtr depth_sub_;
  rclcpp::Subscription<sensor_msgs::msg::CameraInfo>::SharedPtr depth_info_sub_;
  rclcpp::Subscription<rtabmap_msgs::msg::RGBDImage>::SharedPtr bundle_sub_;
  std::vector<sensor_msgs::msg::Imu> imu_;
  std::vector<sensor_msgs::msg::CompressedImage> left_images_;
  std::vector<sensor_msgs::msg::CameraInfo> left_infos_;
  std::vector<sensor_msgs::msg::Image> depth_images_;
  std::vector<sensor_msgs::msg::CameraInfo> depth_infos_;
  std::vector<rtabmap_msgs::msg::RGBDImage> bundles_;
};

TEST_F(DeviceDataTest, MessagesOfAnotherTypeAreIgnored) {
  peer_->imu(std::make_shared<dai::MessageGroup>());
  peer_->imu(frame(dai::ImgFrame::Type::RAW16, 4, 4, 32, 0));
  peer_->camera(batch({packet(peer_->last_imu_stamp_ns() + 5 * kMs)}));
  peer_->camera(std::make_shared<dai::TrackedFeatures>());
  peer_->imu(nullptr);
  peer_->camera(nullptr);
  deliver();
  EXPECT_TRUE(imu_.empty());
  EXPECT_TRUE(left_images_.empty());
  // The sample in the misdirected batch was not taken either: the next one at that time is.
  feed_good_imu(0.005);
  deliver();
  EXPECT_EQ(imu_.size(), 1u);
}

TEST_F(DeviceDataTest, ImuSamplesThatCannotBeUsedAreDropped) {
  const std::int64_t t0 = peer_->last_imu_stamp_ns();
  std::vector<dai::IMUPacket> packets;
  packets.push_back(packet(t0 + 5 * kMs));
  packets.push_back(packet(t0 + 5 * kMs));  // same time again
  packets.push_back(packet(t0 + 4 * kMs));  // going back
  dai::IMUPacket split = packet(t0 + 10 * kMs);
  split.gyroscope.tsDevice = device_stamp(t0 + 10 * kMs + 1);  // mean truncated: t0 + 10 ms
  packets.push_back(split);
  dai::IMUPacket nan_accel = packet(t0 + 15 * kMs);
  nan_accel.acceleroMeter.y = kNaN;
  packets.push_back(nan_accel);
  dai::IMUPacket inf_gyro = packet(t0 + 20 * kMs);
  inf_gyro.gyroscope.x = -kInf;
  packets.push_back(inf_gyro);
  dai::IMUPacket huge_accel = packet(t0 + 21 * kMs);
  huge_accel.acceleroMeter.x = 1e30f;
  packets.push_back(huge_accel);
  dai::IMUPacket huge_gyro = packet(t0 + 22 * kMs);
  huge_gyro.gyroscope.z = 5000.0f;
  packets.push_back(huge_gyro);
  dai::IMUPacket zero_rotation = packet(t0 + 25 * kMs);
  zero_rotation.rotationVector.real = 0.0f;
  packets.push_back(zero_rotation);
  packets.push_back(packet(t0 + 30 * kMs));
  peer_->imu(batch(packets));
  deliver();
  // Published: t0 + 5, 10, 25 and 30 ms; the duplicate, the step back, the two non-finite and
  // the two impossibly large readings are not (the broken ones are not fed to the estimator
  // either).
  ASSERT_EQ(imu_.size(), 4u);
  for (std::size_t k = 1; k < imu_.size(); ++k) {
    const auto& a = imu_[k - 1].header.stamp;
    const auto& b = imu_[k].header.stamp;
    EXPECT_LT(a.sec + 1e-9 * a.nanosec, b.sec + 1e-9 * b.nanosec);
  }
  for (const auto& m : imu_) {
    EXPECT_TRUE(std::isfinite(m.angular_velocity.x + m.linear_acceleration.y));
    EXPECT_EQ(m.header.frame_id, "oak_imu_frame");
  }
  EXPECT_EQ(peer_->last_imu_stamp_ns(), t0 + 30 * kMs);
  EXPECT_TRUE(log_->contains("IMU sample skipped: reading not finite or out of range"))
      << log_->all();
}

TEST_F(DeviceDataTest, FrameGroupsThatCannotBeUsedAreSkipped) {
  // IMU data well beyond the 2 s warm-up, so that usable groups give bundles and frames.
  const std::int64_t t = feed_good_imu(2.5);
  deliver();
  clear();

  struct Case {
    std::string name;
    GroupOptions options;
    bool published;
    std::string log;  ///< what the log says about it (empty: nothing needed)
    std::size_t key_points = 0;
  };
  GroupOptions no_feat;
  no_feat.with_feat = false;
  GroupOptions truncated_depth;
  truncated_depth.depth_bytes = 1000;
  GroupOptions empty_depth;
  empty_depth.depth_width = 0;
  empty_depth.depth_height = 0;
  empty_depth.depth_bytes = 0;
  GroupOptions small_depth;  // a depth image smaller than the features' image
  small_depth.depth_width = 320;
  small_depth.depth_height = 200;
  small_depth.depth_bytes = 320 * 200 * 2;
  small_depth.points = {{600.f, 380.f}, {319.9f, 199.9f}, {10.f, 10.f}};
  GroupOptions bad_points;  // positions outside the image or not finite
  bad_points.points = {{kNaN, 5.f}, {1e9f, -1e9f}, {-kInf, 3.f}, {700.f, 100.f}, {10.f, 10.f}};
  GroupOptions no_points;  // the tracker found nothing: images, depth and an empty bundle
  no_points.points.clear();
  GroupOptions crowded;  // far more features than any tracker reports: the estimator refuses
  crowded.points.assign(20000, dai::Point2f{320.f, 200.f});
  const std::vector<Case> cases = {
      {"no features", no_feat, false, "Frame group without a usable 'feat' member skipped"},
      {"depth shorter than its size", truncated_depth, false, "is not a 16-bit image"},
      {"depth without pixels", empty_depth, false, "is not a 16-bit image"},
      // The first frame the estimator takes: it is far from initialized, and says why.
      {"depth smaller than the image", small_depth, true, "Estimator not initialized yet: ", 3},
      {"features outside the image", bad_points, true, "", 1},
      {"no points", no_points, true, "", 0},
      // The warning repeats the estimator's reason.
      {"20 000 features", crowded, true,
       "Frame not taken by the estimator: invalid input: frame at ", 20000},
  };
  std::int64_t frame_time = t - 50 * kMs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    frame_time += 1 * kMs;
    peer_->camera(group(frame_time, c.options));
    deliver();
    EXPECT_EQ(left_images_.size(), c.published ? 1u : 0u);
    EXPECT_EQ(bundles_.size(), c.published ? 1u : 0u);
    if (c.published) {
      ASSERT_EQ(depth_images_.size(), 1u);
      EXPECT_EQ(depth_images_[0].width * depth_images_[0].height,
                c.options.depth_width * c.options.depth_height);
      ASSERT_EQ(bundles_.size(), 1u);
      EXPECT_EQ(bundles_[0].key_points.size(), c.key_points);
    }
    if (!c.log.empty()) {
      EXPECT_TRUE(log_->contains(c.log)) << log_->all();
    }
  }
  EXPECT_TRUE(log_->contains("track intake: frame has 20000 points, more than the 10000 accepted"))
      << log_->all();

  // A frame going back in time still gives images; the estimator refuses it by itself.
  clear();
  peer_->camera(group(frame_time - 500 * kMs, GroupOptions()));
  deliver();
  EXPECT_EQ(left_images_.size(), 1u);

  // And the node goes on.
  clear();
  feed_good_imu(0.1);
  peer_->camera(group(frame_time + 20 * kMs, GroupOptions()));
  deliver();
  EXPECT_EQ(imu_.size(), 20u);
  EXPECT_EQ(left_images_.size(), 1u);
  EXPECT_EQ(bundles_.size(), 1u);
}

TEST_F(DeviceDataTest, ImuMessagesCarryTheSampleAndTheEstimatorsNoise) {
  struct Sample {
    const char* name;
    float accel[3];  // m/s^2
    float gyro[3];   // rad/s
    float rv[4];     // i, j, k, real
    float accuracy;  // rad
    std::int64_t gyro_after_accel_ns;
    bool orientation_known;
  };
  const Sample samples[] = {
      {"level at rest", {0.f, 0.f, 9.81f}, {0.f, 0.f, 0.f}, {0.f, 0.f, 0.f, 1.f}, 0.01f, 0, true},
      {"turning and tilted",
       {1.5f, -2.25f, 9.5f},
       {0.1f, -0.2f, 0.3f},
       {0.1f, -0.2f, 0.3f, 0.927f},
       0.5f,
       4 * kMs,
       true},
      {"no accuracy",
       {-3.f, 4.f, -5.f},
       {-1.f, 2.f, -3.f},
       {.5f, .5f, -.5f, .5f},
       0.f,
       -4 * kMs,
       false},
      {"negative accuracy",
       {1.f, 2.f, 3.f},
       {.4f, .5f, .6f},
       {0.f, 1.f, 0.f, 0.f},
       -0.1f,
       0,
       false},
      {"accuracy not a number",
       {1.f, 2.f, 3.f},
       {.4f, .5f, .6f},
       {0.f, 0.f, 1.f, 0.f},
       kNaN,
       0,
       false},
      {"infinite accuracy", {1.f, 2.f, 3.f}, {.4f, .5f, .6f}, {1.f, 0.f, 0.f, 0.f}, kInf, 0, false},
  };
  // Sample k at the mean device time t0 + 5 (k + 1) ms of its accelerometer and gyroscope.
  const std::int64_t t0 = peer_->last_imu_stamp_ns();
  std::vector<dai::IMUPacket> packets;
  std::vector<std::int64_t> times;
  for (const Sample& s : samples) {
    const std::int64_t t = t0 + 5 * kMs * static_cast<std::int64_t>(times.size() + 1);
    times.push_back(t);
    dai::IMUPacket p = packet(t);
    p.acceleroMeter.tsDevice = device_stamp(t - s.gyro_after_accel_ns / 2);
    p.gyroscope.tsDevice = device_stamp(t + s.gyro_after_accel_ns / 2);
    p.acceleroMeter.x = s.accel[0];
    p.acceleroMeter.y = s.accel[1];
    p.acceleroMeter.z = s.accel[2];
    p.gyroscope.x = s.gyro[0];
    p.gyroscope.y = s.gyro[1];
    p.gyroscope.z = s.gyro[2];
    p.rotationVector.i = s.rv[0];
    p.rotationVector.j = s.rv[1];
    p.rotationVector.k = s.rv[2];
    p.rotationVector.real = s.rv[3];
    p.rotationVector.rotationVectorAccuracy = s.accuracy;
    packets.push_back(p);
  }
  peer_->imu(batch(packets));
  deliver();
  ASSERT_EQ(imu_.size(), std::size(samples));

  // Per-sample white-noise variances of the estimator's densities at the graph's IMU rate.
  const zorvex_vio::NoiseManager noises = peer_->imu_noises();
  const double rate = static_cast<double>(zorvex_perception::kImuRateHz);
  const std::array<double, 9> gyro_covariance =
      diagonal(noises.gyro_noise * noises.gyro_noise * rate);
  const std::array<double, 9> accel_covariance =
      diagonal(noises.accel_noise * noises.accel_noise * rate);
  for (std::size_t k = 0; k < imu_.size(); ++k) {
    const Sample& s = samples[k];
    const sensor_msgs::msg::Imu& m = imu_[k];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(m.header.frame_id, "oak_imu_frame");
    // Host time follows the device time with an offset that adapts slowly: the spacing is the
    // device times' spacing (2 ms off if one sensor's time were taken instead of the mean).
    EXPECT_NEAR(seconds(m.header.stamp) - seconds(imu_[0].header.stamp),
                1e-9 * static_cast<double>(times[k] - times[0]), 5e-4);
    EXPECT_EQ(m.orientation.x, s.rv[0]);
    EXPECT_EQ(m.orientation.y, s.rv[1]);
    EXPECT_EQ(m.orientation.z, s.rv[2]);
    EXPECT_EQ(m.orientation.w, s.rv[3]);
    EXPECT_EQ(m.angular_velocity.x, s.gyro[0]);
    EXPECT_EQ(m.angular_velocity.y, s.gyro[1]);
    EXPECT_EQ(m.angular_velocity.z, s.gyro[2]);
    EXPECT_EQ(m.linear_acceleration.x, s.accel[0]);
    EXPECT_EQ(m.linear_acceleration.y, s.accel[1]);
    EXPECT_EQ(m.linear_acceleration.z, s.accel[2]);
    EXPECT_EQ(m.angular_velocity_covariance, gyro_covariance);
    EXPECT_EQ(m.linear_acceleration_covariance, accel_covariance);
    // The accuracy (rad) as a standard deviation per axis; without one, "orientation unknown".
    const double accuracy = s.accuracy;
    const std::array<double, 9> unknown = {-1, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(m.orientation_covariance,
              s.orientation_known ? diagonal(accuracy * accuracy) : unknown);
  }
}

TEST_F(DeviceDataTest, BundleCarriesTheLeftImageTheDepthAndTheEstimatorsPoints) {
  const std::int64_t t = feed_good_imu(2.5);  // past the warm-up: groups give bundles
  deliver();
  // Tracked corners and the key points expected of them: exactly the points the estimator's
  // intake keeps (finite, within [-0.5, 639.5] x [-0.5, 399.5]), in their order.
  struct Case {
    const char* name;
    std::vector<dai::Point2f> corners;
    std::vector<dai::Point2f> key_points;
  };
  const Case cases[] = {
      {"inside the image",
       {{100.5f, 50.5f}, {320.f, 200.f}, {0.f, 0.f}},
       {{100.5f, 50.5f}, {320.f, 200.f}, {0.f, 0.f}}},
      {"at the image's edges",
       {{-0.5f, -0.5f},
        {639.6f, 10.f},
        {639.5f, 399.5f},
        {10.f, 399.6f},
        {-0.6f, 10.f},
        {10.f, -0.51f}},
       {{-0.5f, -0.5f}, {639.5f, 399.5f}}},
      {"not finite or far outside",
       {{kNaN, 5.f},
        {5.f, kNaN},
        {kInf, 3.f},
        {-kInf, 3.f},
        {1e9f, -1e9f},
        {10.f, 10.f},
        {700.f, 100.f}},
       {{10.f, 10.f}}},
      {"no corners", {}, {}},
  };
  std::int64_t frame_time = t - 200 * kMs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    frame_time += 20 * kMs;
    GroupOptions o;
    o.points = c.corners;
    o.left_bytes = 777;
    peer_->camera(group(frame_time, o));
    deliver();
    ASSERT_EQ(bundles_.size(), 1u);
    ASSERT_EQ(left_infos_.size(), 1u);
    ASSERT_EQ(left_images_.size(), 1u);
    const rtabmap_msgs::msg::RGBDImage& b = bundles_[0];
    const sensor_msgs::msg::CameraInfo& left = left_infos_[0];

    EXPECT_EQ(b.header.frame_id, "oak_left_camera_optical_frame");
    EXPECT_EQ(b.header.frame_id, left.header.frame_id);
    expect_same_stamp(b.header.stamp, left.header.stamp);
    expect_same_info(b.rgb_camera_info, left);
    expect_same_info(b.depth_camera_info, left);
    EXPECT_EQ(b.rgb_compressed.format, "jpeg");
    EXPECT_EQ(b.rgb_compressed.data, frame_bytes(777));
    EXPECT_EQ(b.rgb_compressed.data, left_images_[0].data);
    EXPECT_EQ(b.depth.encoding, "16UC1");
    EXPECT_EQ(b.depth.width, 640u);
    EXPECT_EQ(b.depth.height, 400u);
    EXPECT_EQ(b.depth.step, 640u * 2u);
    EXPECT_EQ(b.depth.data, frame_bytes(640 * 400 * 2));
    EXPECT_TRUE(b.descriptors.empty());
    EXPECT_TRUE(b.global_descriptor.data.empty());
    ASSERT_EQ(b.key_points.size(), c.key_points.size());
    for (std::size_t k = 0; k < c.key_points.size(); ++k) {
      EXPECT_EQ(b.key_points[k].pt.x, c.key_points[k].x) << k;
      EXPECT_EQ(b.key_points[k].pt.y, c.key_points[k].y) << k;
      EXPECT_EQ(b.key_points[k].size, 3.0f) << k;
    }
  }
}

TEST_F(DeviceDataTest, DepthImageComesWithTheLeftCameraInfo) {
  struct Case {
    const char* name;
    unsigned width, height;
  };
  const Case cases[] = {{"full size", 640, 400}, {"smaller than the left image", 320, 200}};
  std::int64_t frame_time = peer_->last_imu_stamp_ns();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    frame_time += 50 * kMs;
    GroupOptions o;
    o.depth_width = c.width;
    o.depth_height = c.height;
    o.depth_bytes = std::size_t{c.width} * c.height * 2;
    peer_->camera(group(frame_time, o));
    deliver();
    ASSERT_EQ(depth_images_.size(), 1u);
    ASSERT_EQ(depth_infos_.size(), 1u);
    ASSERT_EQ(left_infos_.size(), 1u);
    const sensor_msgs::msg::Image& depth = depth_images_[0];
    EXPECT_EQ(depth.encoding, "16UC1");
    EXPECT_EQ(depth.header.frame_id, "oak_left_camera_optical_frame");
    expect_same_stamp(depth.header.stamp, left_infos_[0].header.stamp);
    EXPECT_EQ(depth.width, c.width);
    EXPECT_EQ(depth.height, c.height);
    EXPECT_EQ(depth.step, c.width * 2);
    EXPECT_EQ(depth.data, frame_bytes(o.depth_bytes));
    // "depth/camera_info": the left camera info, stamped like the image.
    expect_same_stamp(depth_infos_[0].header.stamp, depth.header.stamp);
    expect_same_info(depth_infos_[0], left_infos_[0]);
  }
}

#ifdef ZORVEX_HAVE_SIM_BLOB
/// The node on its keypoint-network path (a model file for the simulated camera's network).
class NetworkDeviceDataTest : public DeviceDataTest {
 protected:
  void SetUp() override {
    model_ = ::testing::TempDir() + "zorvex_device_data_" + std::to_string(getpid()) + ".blob";
    std::vector<std::uint8_t> bytes =
        zorvex_dai_sim::write_blob(zorvex_dai_sim::keypoint_model_description());
    zorvex_perception::scramble_model_bytes(bytes);  // stored as the node expects model files
    std::ofstream(model_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    start({"blob_path:=" + model_});
  }
  void TearDown() override {
    DeviceDataTest::TearDown();
    std::remove(model_.c_str());
  }

  std::string model_;
};

/// Network output with layers of the given numbers of FP16 values (0: layer missing), all 0: no
/// score above the keypoint threshold.
std::shared_ptr<dai::ADatatype> network_output(std::size_t scores, std::size_t grid,
                                               std::size_t global) {
  namespace zp = zorvex_perception;
  auto nn = std::make_shared<dai::NNData>();
  if (scores > 0) nn->setLayer(zp::kScoreLayerName, std::vector<float>(scores, 0.0f));
  if (grid > 0) nn->setLayer(zp::kDescriptorLayerName, std::vector<float>(grid, 0.0f));
  if (global > 0) nn->setLayer(zp::kGlobalLayerName, std::vector<float>(global, 0.1f));
  return nn;
}

TEST_F(NetworkDeviceDataTest, UnusableOutputGivesAFrameWithoutFeatures) {
  const std::int64_t t = feed_good_imu(2.5);
  deliver();
  const std::size_t scores = 320 * 200, grid = 25 * 40 * 256, global = 4096;
  auto byte_scores = std::make_shared<dai::NNData>();
  byte_scores->setLayer(zorvex_perception::kScoreLayerName, std::vector<std::uint8_t>(scores, 1));
  byte_scores->setLayer(zorvex_perception::kDescriptorLayerName, std::vector<float>(grid, 0.0f));
  byte_scores->setLayer(zorvex_perception::kGlobalLayerName, std::vector<float>(global, 0.1f));
  struct Case {
    const char* name;
    std::shared_ptr<dai::ADatatype> output;
    bool usable;
  };
  const Case cases[] = {
      {"no score layer", network_output(0, grid, global), false},
      {"descriptor layer short", network_output(scores, grid - 256, global), false},
      {"scores as bytes", byte_scores, false},
      {"usable, without keypoints", network_output(scores, grid, global), true},
  };
  std::int64_t frame_time = t - 250 * kMs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    frame_time += 50 * kMs;
    GroupOptions o;
    o.feat = c.output;
    peer_->camera(group(frame_time, o));
    deliver();
    EXPECT_EQ(left_images_.size(), 1u);
    ASSERT_EQ(bundles_.size(), 1u);
    const rtabmap_msgs::msg::RGBDImage& b = bundles_[0];
    EXPECT_EQ(b.header.frame_id, "oak_left_camera_optical_frame");
    EXPECT_EQ(b.depth.data.size(), 640u * 400u * 2u);
    EXPECT_TRUE(b.key_points.empty());
    EXPECT_TRUE(b.descriptors.empty());
    // Only decoded output has a global descriptor.
    EXPECT_EQ(b.global_descriptor.data.empty(), !c.usable);
    EXPECT_EQ(b.global_descriptor.type, c.usable ? zorvex_perception::kGlobalDescriptorType : 0);
    // The estimator took the frame: it now refuses one 20 ms before it (after the previous).
    EXPECT_FALSE(peer_->estimator_takes_empty_frame(seconds(b.header.stamp) - 0.02));
  }
  EXPECT_TRUE(log_->contains("Frame without features: network output has no layer")) << log_->all();
}
#endif  // ZORVEX_HAVE_SIM_BLOB

}  // namespace
