// The node as a component: parameters, device selection, the static tree on "/tf_static",
// construction failures that leave the device free, and destruction while the device streams.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <depthai/depthai.hpp>

#include "rclcpp/rclcpp.hpp"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/qos.hpp"
#include "zorvex_perception/thread_priority.hpp"
#include "zorvex_perception/zorvex_perception_node.hpp"

namespace {

using zorvex_perception::request_realtime_priority;
using zorvex_perception::ZorvexPerceptionNode;

class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZORVEX_SIM_DEVICES", "board=ZXSIM01", 1);
    const char* argv[] = {"test"};
    rclcpp::init(1, argv);
  }
  void TearDown() override {
    if (rclcpp::ok()) rclcpp::shutdown();
  }

  static rclcpp::NodeOptions with(const std::vector<std::string>& parameters) {
    std::vector<std::string> args = {"--ros-args"};
    for (const auto& p : parameters) {
      args.push_back("-p");
      args.push_back(p);
    }
    return rclcpp::NodeOptions().arguments(args);
  }

  static bool device_free() { return std::get<0>(dai::DeviceBase::getFirstAvailableDevice()); }
};

TEST_F(NodeTest, DefaultParameters) {
  auto node = std::make_shared<ZorvexPerceptionNode>(rclcpp::NodeOptions());
  EXPECT_STREQ(node->get_name(), "zorvex_perception_node");
  EXPECT_EQ(node->get_parameter("mxid_or_name").as_string(), "");
  EXPECT_EQ(node->get_parameter("oak_tf_prefix").as_string(), "oak");
  EXPECT_EQ(node->get_parameter("base_frame_id").as_string(), "base_link");
  EXPECT_EQ(node->get_parameter("odom_frame_id").as_string(), "odom");
  EXPECT_EQ(node->get_parameter("ir_intensity").as_double(), 0.0);
  EXPECT_EQ(node->get_parameter("blob_path").as_string(), "");
  EXPECT_TRUE(node->get_parameter("publish_tf").as_bool());
  EXPECT_EQ(node->get_parameter("imu_thread_priority").as_int(), 10);
  EXPECT_EQ(node->board_name(), "ZXSIM01");
  EXPECT_EQ(node->left_info().header.frame_id, "oak_left_camera_optical_frame");
  // The device stays open for the graph: no second connection is possible.
  EXPECT_FALSE(device_free());
  node.reset();
  EXPECT_TRUE(device_free());
}

TEST_F(NodeTest, OverridesSelectDeviceAndFrames) {
  setenv("ZORVEX_SIM_DEVICES", "mxid=AAA1,board=DM9098;mxid=BBB2,board=DM2080,ir=1", 1);
  auto node = std::make_shared<ZorvexPerceptionNode>(
      with({"mxid_or_name:=BBB2", "oak_tf_prefix:=front", "base_frame_id:=body",
            "odom_frame_id:=world", "ir_intensity:=0.5", "publish_tf:=false"}));
  EXPECT_EQ(node->get_parameter("mxid_or_name").as_string(), "BBB2");
  EXPECT_EQ(node->get_parameter("base_frame_id").as_string(), "body");
  EXPECT_EQ(node->get_parameter("odom_frame_id").as_string(), "world");
  EXPECT_EQ(node->get_parameter("ir_intensity").as_double(), 0.5);
  EXPECT_FALSE(node->get_parameter("publish_tf").as_bool());
  EXPECT_EQ(node->board_name(), "DM2080");
  EXPECT_EQ(node->right_info().header.frame_id, "front_right_camera_optical_frame");
  EXPECT_EQ(node->rgb_info().width, 0u);  // this board has no colour camera
  // The other device is still free; an empty selector would have taken it first.
  EXPECT_EQ(std::get<1>(dai::DeviceBase::getFirstAvailableDevice()).mxid, "AAA1");
}

TEST_F(NodeTest, ConstructionFailuresLeaveTheDeviceFree) {
  // An integer literal is not a double.
  EXPECT_THROW(ZorvexPerceptionNode(with({"ir_intensity:=1"})),
               rclcpp::exceptions::InvalidParameterTypeException);
  EXPECT_THROW(ZorvexPerceptionNode(with({"publish_tf:=1"})),
               rclcpp::exceptions::InvalidParameterTypeException);
  // No scheduler has this real-time level.
  EXPECT_THROW(ZorvexPerceptionNode(with({"imu_thread_priority:=100"})), std::invalid_argument);
  // The model file is read after the probe connection closed and before the device starts.
  try {
    ZorvexPerceptionNode node(with({"blob_path:=/nonexistent/model.blob"}));
    ADD_FAILURE() << "constructed without a model file";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot load blob, file doesn't exist.");
  }
  EXPECT_TRUE(device_free());
  EXPECT_THROW(ZorvexPerceptionNode(with({"mxid_or_name:=NOPE"})), std::runtime_error);
  // No camera at all: refused at once (the SDK alone would wait for one to appear).
  setenv("ZORVEX_SIM_DEVICES", "none", 1);
  try {
    ZorvexPerceptionNode node{rclcpp::NodeOptions()};
    ADD_FAILURE() << "constructed without a camera";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No available devices");
  }
}

/// Child frames received on "/tf_static" by a late transient-local subscriber.
std::set<std::string> static_children(const rclcpp::Node::SharedPtr& listener,
                                      std::size_t expected) {
  std::set<std::string> children;
  auto sub = listener->create_subscription<tf2_msgs::msg::TFMessage>(
      "/tf_static", tf2_ros::StaticListenerQoS(), [&](const tf2_msgs::msg::TFMessage& m) {
        for (const auto& t : m.transforms)
          children.insert(t.header.frame_id + " -> " + t.child_frame_id);
      });
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(listener);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (children.size() < expected && std::chrono::steady_clock::now() < limit)
    executor.spin_once(std::chrono::milliseconds(20));
  // Let a wrong extra transform show up, too.
  executor.spin_some();
  return children;
}

TEST_F(NodeTest, StaticTreeOnTfStatic) {
  struct Case {
    const char* board;
    std::set<std::string> expected;
  };
  const std::set<std::string> stereo = {
      "oak_base_frame -> oak_left_camera_frame",
      "oak_left_camera_frame -> oak_left_camera_optical_frame",
      "oak_base_frame -> oak_right_camera_frame",
      "oak_right_camera_frame -> oak_right_camera_optical_frame",
      "oak_base_frame -> oak_imu_frame",
  };
  std::set<std::string> with_colour = stereo;
  with_colour.insert("oak_base_frame -> oak_rgb_camera_frame");
  with_colour.insert("oak_rgb_camera_frame -> oak_rgb_camera_optical_frame");
  for (const Case& c : {Case{"DM2080", stereo}, Case{"NG9097", with_colour}}) {
    setenv("ZORVEX_SIM_DEVICES", (std::string("board=") + c.board).c_str(), 1);
    auto node = std::make_shared<ZorvexPerceptionNode>(rclcpp::NodeOptions());
    auto listener = std::make_shared<rclcpp::Node>("tf_static_listener");
    EXPECT_EQ(static_children(listener, c.expected.size()), c.expected) << c.board;
    node.reset();
    // A fresh ROS context per board: the latched message of the previous node must not count.
    rclcpp::shutdown();
    const char* argv[] = {"test"};
    rclcpp::init(1, argv);
  }
}

TEST_F(NodeTest, DestroyedWhileStreaming) {
  for (const char* board : {"BC2087", "NG9097"}) {
    setenv("ZORVEX_SIM_DEVICES", (std::string("board=") + board).c_str(), 1);
    auto node = std::make_shared<ZorvexPerceptionNode>(rclcpp::NodeOptions());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    node.reset();  // queue threads stop before the estimator goes
    EXPECT_TRUE(device_free()) << board;
  }
}

// Real-time levels outside the scheduler's range are refused with the range; a level in it is
// either granted (the thread then runs first-in-first-out at that level) or refused with the
// reason, leaving the thread as it was.
TEST(ThreadPriority, GrantsFifoSchedulingOrSaysWhyNot) {
  for (const int level : {0, 100, -3})
    EXPECT_NE(request_realtime_priority(level).find("outside"), std::string::npos) << level;
  std::thread([] {
    const std::string refused = request_realtime_priority(5);
    int policy = -1;
    sched_param param{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
    if (refused.empty()) {
      EXPECT_EQ(policy, SCHED_FIFO);
      EXPECT_EQ(param.sched_priority, 5);
    } else {
      EXPECT_EQ(policy, SCHED_OTHER) << refused;
    }
  }).join();
}

}  // namespace
