// Malformed device data handed to the node's queue callbacks: nothing brings the node down, bad
// samples and groups are dropped with a log line, and the node keeps publishing what is good.
// (That the estimator carries on with the good data after refusing bad data is shown on the
// estimator's own intake; the construction-time failures are in the node and executable tests.)
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <depthai/depthai.hpp>

#include "log_capture.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rtabmap_msgs/msg/rgbd_image.hpp"
#include "sensor_msgs/msg/compressed_image.hpp"
#include "sensor_msgs/msg/image.hpp"
#include "sensor_msgs/msg/imu.hpp"
#include "zorvex_perception/zorvex_perception_node.hpp"

namespace zorvex_perception {

/// Drives the node's queue callbacks from the test's thread.
class ZorvexPerceptionNodePeer {
 public:
  explicit ZorvexPerceptionNodePeer(ZorvexPerceptionNode& node) : node_(node) {}
  void imu(const std::shared_ptr<dai::ADatatype>& m) { node_.imuCallback(m); }
  void camera(const std::shared_ptr<dai::ADatatype>& m) { node_.cameraCallback(m); }
  /// Device time (ns) of the last IMU sample the node accepted.
  std::int64_t last_imu_stamp_ns() const { return node_.last_imu_stamp_ns_; }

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

dai::Timestamp device_stamp(std::int64_t ns) {
  dai::Timestamp t;
  t.sec = ns / 1000000000;
  t.nsec = ns % 1000000000;
  return t;
}

dai::IMUPacket packet(std::int64_t ns) {
  dai::IMUPacket p;
  p.acceleroMeter.tsDevice = device_stamp(ns);
  p.gyroscope.tsDevice = device_stamp(ns);
  p.rotationVector.tsDevice = device_stamp(ns);
  p.acceleroMeter.z = 9.8f;  // at rest, level
  p.rotationVector.real = 1.0f;
  return p;
}

std::shared_ptr<dai::IMUData> batch(const std::vector<dai::IMUPacket>& packets) {
  auto m = std::make_shared<dai::IMUData>();
  m->packets = packets;
  return m;
}

std::shared_ptr<dai::ImgFrame> frame(dai::ImgFrame::Type type, unsigned width, unsigned height,
                                     std::size_t bytes, std::int64_t ns) {
  auto f = std::make_shared<dai::ImgFrame>();
  f->setType(type);
  f->setSize(width, height);
  std::vector<std::uint8_t> data(bytes, 0);
  // Depth of 2 m everywhere (little-endian 2000 mm).
  for (std::size_t k = 0; k + 1 < bytes; k += 2) {
    data[k] = 2000 & 0xff;
    data[k + 1] = 2000 >> 8;
  }
  f->setData(std::move(data));
  f->setTimestampDevice(
      std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration>(
          std::chrono::nanoseconds(ns)));
  return f;
}

struct GroupOptions {
  unsigned depth_width = 640, depth_height = 400;
  std::size_t depth_bytes = 640 * 400 * 2;
  bool with_feat = true;
  std::vector<dai::Point2f> points = {{100.5f, 50.5f}, {320.f, 200.f}};
};

std::shared_ptr<dai::MessageGroup> group(std::int64_t ns, const GroupOptions& o) {
  auto g = std::make_shared<dai::MessageGroup>();
  g->add("depth",
         std::static_pointer_cast<dai::ADatatype>(
             frame(dai::ImgFrame::Type::RAW16, o.depth_width, o.depth_height, o.depth_bytes, ns)));
  g->add("left", std::static_pointer_cast<dai::ADatatype>(
                     frame(dai::ImgFrame::Type::BITSTREAM, 0, 0, 100, ns)));
  g->add("rgb", std::static_pointer_cast<dai::ADatatype>(
                    frame(dai::ImgFrame::Type::BITSTREAM, 0, 0, 100, ns)));
  if (o.with_feat) {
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
  void SetUp() override {
    // A short stream: once it has ended, the test's thread is the only one in the callbacks.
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
        [this](const sensor_msgs::msg::CompressedImage&) { ++left_images_; });
    depth_sub_ = observer_->create_subscription<sensor_msgs::msg::Image>(
        "depth/image_rect", deep,
        [this](const sensor_msgs::msg::Image& m) { depth_sizes_.push_back(m.width * m.height); });
    bundle_sub_ = observer_->create_subscription<rtabmap_msgs::msg::RGBDImage>(
        "rgbd_image", deep,
        [this](const rtabmap_msgs::msg::RGBDImage& m) { bundles_.push_back(m.key_points.size()); });
    executor_.add_node(observer_);
    node_ = std::make_shared<ZorvexPerceptionNode>(rclcpp::NodeOptions());
    peer_ = std::make_unique<ZorvexPerceptionNodePeer>(*node_);
    // Wait for the end of the stream: nothing new for half a second. Receiving the last messages
    // also orders the queue threads' last writes before this thread's calls.
    std::size_t seen = 0, images = 0;
    auto quiet_since = std::chrono::steady_clock::now();
    const auto limit = quiet_since + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
      executor_.spin_some();
      if (imu_.size() != seen || left_images_ != images) {
        seen = imu_.size();
        images = left_images_;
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
    left_images_ = 0;
    depth_sizes_.clear();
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
  rclcpp::Subscription<sensor_msgs::msg::Image>::SharedPtr depth_sub_;
  rclcpp::Subscription<rtabmap_msgs::msg::RGBDImage>::SharedPtr bundle_sub_;
  std::vector<sensor_msgs::msg::Imu> imu_;
  std::size_t left_images_ = 0;
  std::vector<std::size_t> depth_sizes_;
  std::vector<std::size_t> bundles_;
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
  EXPECT_EQ(left_images_, 0u);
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
      {"depth smaller than the image", small_depth, true, ""},
      {"features outside the image", bad_points, true, ""},
      {"no points", no_points, true, ""},
      {"20 000 features", crowded, true, "not taken by the estimator"},
  };
  std::int64_t frame_time = t - 50 * kMs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    frame_time += 1 * kMs;
    peer_->camera(group(frame_time, c.options));
    deliver();
    EXPECT_EQ(left_images_, c.published ? 1u : 0u);
    EXPECT_EQ(bundles_.size(), c.published ? 1u : 0u);
    if (c.published) {
      ASSERT_EQ(depth_sizes_.size(), 1u);
      EXPECT_EQ(depth_sizes_[0], c.options.depth_width * c.options.depth_height);
      EXPECT_EQ(bundles_[0], c.options.points.size());
    }
    if (!c.log.empty()) {
      EXPECT_TRUE(log_->contains(c.log)) << log_->all();
    }
  }

  // A frame going back in time still gives images; the estimator refuses it by itself.
  clear();
  peer_->camera(group(frame_time - 500 * kMs, GroupOptions()));
  deliver();
  EXPECT_EQ(left_images_, 1u);

  // And the node goes on.
  clear();
  feed_good_imu(0.1);
  peer_->camera(group(frame_time + 20 * kMs, GroupOptions()));
  deliver();
  EXPECT_EQ(imu_.size(), 20u);
  EXPECT_EQ(left_images_, 1u);
  EXPECT_EQ(bundles_.size(), 1u);
}

}  // namespace
