// The node's health on "/diagnostics" as a monitoring tool sees it: the statuses with their
// names, the device's id, levels and figures while both streams run, and a stalled IMU stream
// (frames going on) reported as ERROR within half a second, once, in the array and the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <depthai/depthai.hpp>

#include "diagnostic_msgs/msg/diagnostic_array.hpp"
#include "imu_packets.hpp"
#include "log_capture.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/imu.hpp"
#include "zorvex_perception/zorvex_perception_node.hpp"

namespace zorvex_perception {

/// Hands device data to the node's queue callbacks from the test's thread.
class ZorvexPerceptionNodePeer {
 public:
  explicit ZorvexPerceptionNodePeer(ZorvexPerceptionNode& node) : node_(node) {}
  void imu(const std::shared_ptr<dai::ADatatype>& m) { node_.imuCallback(m); }
  void camera(const std::shared_ptr<dai::ADatatype>& m) { node_.cameraCallback(m); }
  std::int64_t last_imu_stamp_ns() const { return node_.last_imu_stamp_ns_; }

 private:
  ZorvexPerceptionNode& node_;
};

}  // namespace zorvex_perception

namespace {

using diagnostic_msgs::msg::DiagnosticArray;
using diagnostic_msgs::msg::DiagnosticStatus;
using zorvex_perception::ZorvexPerceptionNode;
using zorvex_perception::ZorvexPerceptionNodePeer;
using Clock = std::chrono::steady_clock;

constexpr const char* kDeviceId = "18443010DIAG00001";
constexpr std::int64_t kMs = 1000000;

using zorvex_perception_test::device_stamp;
using zorvex_perception_test::packet;

std::shared_ptr<dai::ImgFrame> frame(dai::ImgFrame::Type type, unsigned width, unsigned height,
                                     std::size_t bytes, std::int64_t ns) {
  auto f = std::make_shared<dai::ImgFrame>();
  f->setType(type);
  f->setSize(width, height);
  f->setData(std::vector<std::uint8_t>(bytes, 0x10));  // depth 4112 mm; any bytes for a JPEG
  f->setTimestampDevice(Clock::time_point(std::chrono::nanoseconds(ns)));
  return f;
}

/// A frame group as the DM9098's graph sends it, with two tracked corners.
std::shared_ptr<dai::MessageGroup> group(std::int64_t ns) {
  auto g = std::make_shared<dai::MessageGroup>();
  g->add("depth", frame(dai::ImgFrame::Type::RAW16, 640, 400, 640 * 400 * 2, ns));
  g->add("left", frame(dai::ImgFrame::Type::BITSTREAM, 0, 0, 100, ns));
  g->add("rgb", frame(dai::ImgFrame::Type::BITSTREAM, 0, 0, 100, ns));
  auto features = std::make_shared<dai::TrackedFeatures>();
  for (std::uint32_t id : {1u, 2u}) {
    dai::TrackedFeature f;
    f.position = {100.0f * static_cast<float>(id), 50.0f * static_cast<float>(id)};
    f.id = id;
    features->trackedFeatures.push_back(f);
  }
  g->add("feat", std::static_pointer_cast<dai::ADatatype>(features));
  return g;
}

const DiagnosticStatus* find(const DiagnosticArray& array, const std::string& task) {
  for (const DiagnosticStatus& s : array.status)
    if (s.name == "zorvex_perception_node: " + task) return &s;
  return nullptr;
}

int level_of(const DiagnosticArray& array, const std::string& task) {
  const DiagnosticStatus* s = find(array, task);
  return s ? s->level : -1;
}

const std::string* value_of(const DiagnosticStatus& s, const std::string& key) {
  for (const auto& kv : s.values)
    if (kv.key == key) return &kv.value;
  return nullptr;
}

TEST(NodeDiagnostics, StatusesOnDiagnosticsAndAStalledImuStreamIsAnError) {
  // A short simulated stream brings the node up; afterwards the test feeds the callbacks.
  setenv("ZORVEX_SIM_DEVICES",
         (std::string("mxid=") + kDeviceId + ",board=DM9098,scene=room_walk,duration=1").c_str(),
         1);
  const char* argv[] = {"test"};
  rclcpp::init(1, argv);
  {
    zorvex_perception_test::LogCapture log;
    auto observer = std::make_shared<rclcpp::Node>("diagnostics_observer");
    std::vector<DiagnosticArray> arrays;
    auto diagnostics_sub = observer->create_subscription<DiagnosticArray>(
        "/diagnostics", rclcpp::QoS(1000), [&](const DiagnosticArray& m) { arrays.push_back(m); });
    std::size_t imu_messages = 0;
    auto imu_sub = observer->create_subscription<sensor_msgs::msg::Imu>(
        "imu", rclcpp::QoS(10000), [&](const sensor_msgs::msg::Imu&) { ++imu_messages; });
    auto node = std::make_shared<ZorvexPerceptionNode>(rclcpp::NodeOptions());
    ZorvexPerceptionNodePeer peer(*node);
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(observer);
    executor.add_node(node);
    EXPECT_TRUE(log.contains("Health on /diagnostics (hardware id '" + std::string(kDeviceId) +
                             "'): 'zorvex_perception_node: IMU stream', "
                             "'zorvex_perception_node: camera stream', "
                             "'zorvex_perception_node: estimator', "
                             "'zorvex_perception_node: IMU readings', "
                             "'zorvex_perception_node: odometry'"))
        << log.all();

    // The simulated stream's end: no IMU message for 0.3 s.
    {
      std::size_t seen = 0;
      auto quiet_since = Clock::now();
      const auto limit = quiet_since + std::chrono::seconds(20);
      while (Clock::now() < limit) {
        executor.spin_some();
        if (imu_messages != seen) {
          seen = imu_messages;
          quiet_since = Clock::now();
        } else if (seen > 0 && Clock::now() - quiet_since > std::chrono::milliseconds(300)) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_GT(seen, 100u);
    }

    // IMU samples every 5 ms and frame groups every 50 ms on the device clock, at the pace of
    // the wall clock, until `until` says stop; IMU only while `imu_on`.
    const auto start = Clock::now();
    const std::int64_t device_start = peer.last_imu_stamp_ns() + 5 * kMs;
    std::int64_t imu_sent = 0, groups_sent = 0;
    const auto feed = [&](bool imu_on, Clock::duration limit, auto until) {
      const auto phase_end = Clock::now() + limit;
      while (Clock::now() < phase_end) {
        const std::int64_t elapsed_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (imu_on) {
          auto batch = std::make_shared<dai::IMUData>();
          for (; imu_sent <= elapsed_ms / 5; ++imu_sent)
            batch->packets.push_back(packet(device_start + imu_sent * 5 * kMs));
          if (!batch->packets.empty()) peer.imu(batch);
        }
        for (; groups_sent <= elapsed_ms / 50; ++groups_sent)
          peer.camera(group(device_start + groups_sent * 50 * kMs));
        executor.spin_some();
        if (until()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return false;
    };

    // Both streams: OK once a whole second of them has been seen (the stall of the stream's
    // end is in the first second).
    const auto both_ok = [&] {
      return !arrays.empty() && level_of(arrays.back(), "IMU stream") == DiagnosticStatus::OK &&
             level_of(arrays.back(), "camera stream") == DiagnosticStatus::OK;
    };
    ASSERT_TRUE(feed(true, std::chrono::seconds(5), both_ok)) << log.all();
    {
      const DiagnosticArray& running = arrays.back();
      ASSERT_EQ(running.status.size(), 5u);
      const std::vector<std::string> tasks = {"IMU stream", "camera stream", "estimator",
                                              "IMU readings", "odometry"};
      for (std::size_t k = 0; k < tasks.size(); ++k) {
        EXPECT_EQ(running.status[k].name, "zorvex_perception_node: " + tasks[k]);
        EXPECT_EQ(running.status[k].hardware_id, kDeviceId);
        EXPECT_FALSE(running.status[k].message.empty()) << running.status[k].name;
      }
      for (const char* task : {"IMU stream", "camera stream"}) {
        const DiagnosticStatus& s = *find(running, task);
        for (const char* key :
             {"rate (Hz)", "expected rate (Hz)", "longest gap (s)", "since last (s)", "received"}) {
          const std::string* value = value_of(s, key);
          ASSERT_NE(value, nullptr) << task << " has no '" << key << "'";
          EXPECT_NE(*value, "-") << task << " '" << key << "'";
        }
        EXPECT_GT(std::atof(value_of(s, "rate (Hz)")->c_str()), 0.0);
        EXPECT_GT(std::atof(value_of(s, "received")->c_str()), 0.0);
      }
      EXPECT_EQ(*value_of(*find(running, "IMU stream"), "expected rate (Hz)"), "200");
      EXPECT_EQ(*value_of(*find(running, "camera stream"), "expected rate (Hz)"), "20");
      for (const char* key : {"condition", "reason", "features per frame", "frames taken",
                              "refused updates", "restarts", "since last taken frame (s)"})
        EXPECT_NE(value_of(*find(running, "estimator"), key), nullptr) << key;
      EXPECT_NE(value_of(*find(running, "IMU readings"), "readings"), nullptr);
      EXPECT_NE(value_of(*find(running, "odometry"), "publishing"), nullptr);
    }

    // The IMU stalls while the frames go on.
    const std::size_t before_stall = arrays.size();
    const auto imu_error = [&] {
      return level_of(arrays.back(), "IMU stream") == DiagnosticStatus::ERROR;
    };
    ASSERT_TRUE(feed(false, std::chrono::seconds(3), imu_error)) << log.all();
    const DiagnosticArray& stalled = arrays.back();
    const DiagnosticStatus& imu = *find(stalled, "IMU stream");
    EXPECT_NE(imu.message.find("stalled: no sample for"), std::string::npos) << imu.message;
    // Reported at the first evaluation past the bound, within half a second of the last sample.
    const double silent = std::atof(value_of(imu, "since last (s)")->c_str());
    EXPECT_GT(silent, 0.15);
    EXPECT_LE(silent, 0.5);
    EXPECT_NE(level_of(stalled, "camera stream"), DiagnosticStatus::ERROR);
    // The ERROR went out at once, not with the next once-a-second array: the arrays between the
    // stall and it all still said OK.
    for (std::size_t k = before_stall; k + 1 < arrays.size(); ++k)
      EXPECT_EQ(level_of(arrays[k], "IMU stream"), DiagnosticStatus::OK);
    EXPECT_TRUE(log.contains("IMU stream ERROR: stalled: no sample for")) << log.all();

    executor.remove_node(node);
    node.reset();
  }
  rclcpp::shutdown();
}

}  // namespace
