// The in-process bus as the node and its observers see it: QoS matching and transient-local
// replay, bounded subscription queues, publishing from several threads, callbacks on the
// executor's thread, shutdown by SIGINT, name resolution, the camera publisher's sibling topic,
// wall timers publishing diagnostics and the recorder's files.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "diagnostic_msgs/msg/diagnostic_array.hpp"
#include "image_transport/image_transport.hpp"
#include "nav_msgs/msg/odometry.hpp"
#include "rclcpp/standin/recorder.hpp"
#include "ros_fixture.hpp"
#include "sensor_msgs/msg/imu.hpp"

namespace {

using BusTest = RosTest;

// The value travels in linear_acceleration.x, so a subscriber can tell which publication it
// received; the other fields stay zero.
sensor_msgs::msg::Imu imu(double value) {
  sensor_msgs::msg::Imu m;
  m.linear_acceleration.x = value;
  return m;
}

// One publisher and subscription pairing, with what a late subscription should be replayed and
// whether the two connect at all. The fields are filled by position in the table below, so their
// order matters.
struct QosCase {
  const char* name;
  rclcpp::QoS publisher;
  rclcpp::QoS subscription;
  std::vector<double> expected_late;  // received by a subscription created after 3 publications
  bool live;                          // a publication after subscribing arrives
};

// Each case publishes 1, 2 and 3 before the subscription exists, so whatever the first spin
// delivers can only be replay. With a latched publisher of depth 2 the history has dropped 1 and
// the reader gets 2 and 3; its own depth of 10 is not the limit.
TEST_F(BusTest, QosMatchingAndTransientLocalReplay) {
  const std::vector<QosCase> cases = {
      {"latched depth 1",
       rclcpp::QoS(1).transient_local(),
       rclcpp::QoS(10).transient_local(),
       {3.0},
       true},
      {"latched depth 2",
       rclcpp::QoS(2).transient_local(),
       rclcpp::QoS(10).transient_local(),
       {2.0, 3.0},
       true},
      {"latched, volatile reader", rclcpp::QoS(2).transient_local(), rclcpp::QoS(10), {}, true},
      {"volatile offer, latched request",
       rclcpp::QoS(5),
       rclcpp::QoS(10).transient_local(),
       {},
       false},
      {"best effort offer, reliable request", rclcpp::SensorDataQoS(), rclcpp::QoS(10), {}, false},
      {"reliable offer, best effort request", rclcpp::QoS(5), rclcpp::SensorDataQoS(), {}, true},
  };
  auto node = std::make_shared<rclcpp::Node>("qos");
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh topic per case ("t0", "t1", ...) keeps the endpoints and retained messages of one
    // case away from the next.
    const std::string topic = "t" + std::to_string(index++);
    auto pub = node->create_publisher<sensor_msgs::msg::Imu>(topic, c.publisher);
    for (double v : {1.0, 2.0, 3.0})
      pub->publish(imu(v));
    // Declared before the subscription whose callback captures it by reference, so it is destroyed
    // after that subscription.
    std::vector<double> got;
    auto sub = node->create_subscription<sensor_msgs::msg::Imu>(
        topic, c.subscription,
        [&](const sensor_msgs::msg::Imu& m) { got.push_back(m.linear_acceleration.x); });
    rclcpp::spin_some(node);
    EXPECT_EQ(got, c.expected_late);
    // An incompatible pair is not even counted as a subscription: the two cases with live false
    // expect 0 here.
    EXPECT_EQ(pub->get_subscription_count(), c.live ? 1u : 0u);
    // Without this the second comparison would still hold the replay, for example {3, 4} instead
    // of {4} at depth 1.
    got.clear();
    pub->publish(imu(4.0));
    rclcpp::spin_some(node);
    EXPECT_EQ(got, c.live ? std::vector<double>{4.0} : std::vector<double>{});
  }
}

// The first endpoint sets the type of a topic, and the type is released only when the last
// endpoint goes. The inner block exists to destroy its publisher and subscription at a known
// point.
TEST_F(BusTest, TopicTypeLastsWhileTheTopicHasEndpoints) {
  auto node = std::make_shared<rclcpp::Node>("types");
  int odometry = 0;
  auto count = [&](const nav_msgs::msg::Odometry&) { ++odometry; };
  {
    // This publisher comes first and stays alive to the end of the block, which holds "/shared" to
    // the Imu type.
    auto imu_pub = node->create_publisher<sensor_msgs::msg::Imu>("/shared", 5);
    // Another type while the topic is in use: connected to nothing.
    auto sub = node->create_subscription<nav_msgs::msg::Odometry>("/shared", 5, count);
    // This message has the type the subscription wants, yet it must not arrive, because the topic
    // already belongs to Imu.
    node->create_publisher<nav_msgs::msg::Odometry>("/shared", 5)
        ->publish(nav_msgs::msg::Odometry());
    imu_pub->publish(imu(1.0));
    rclcpp::spin_some(node);
    EXPECT_EQ(odometry, 0);
  }
  // Once its endpoints are gone the topic takes the type of the next one.
  auto sub = node->create_subscription<nav_msgs::msg::Odometry>("/shared", 5, count);
  // The temporary publisher is gone at the end of this statement, before the spin, so the message
  // has to be waiting in the subscription's queue by then.
  node->create_publisher<nav_msgs::msg::Odometry>("/shared", 5)->publish(nav_msgs::msg::Odometry());
  rclcpp::spin_some(node);
  // Exactly one: the Odometry published inside the block is not delivered late either.
  EXPECT_EQ(odometry, 1);
}

// All ten messages (0 to 9) are published before the first spin. The subscription's queue of 3
// discards the oldest, leaving 7, 8 and 9; the publisher's depth of 50 does not limit anything
// here.
TEST_F(BusTest, SlowSubscriberKeepsNewestDepthMessages) {
  auto node = std::make_shared<rclcpp::Node>("slow");
  auto pub = node->create_publisher<sensor_msgs::msg::Imu>("imu", 50);
  std::vector<double> got;
  auto sub = node->create_subscription<sensor_msgs::msg::Imu>(
      "imu", 3,
      [&](sensor_msgs::msg::Imu::UniquePtr m) { got.push_back(m->linear_acceleration.x); });
  for (int i = 0; i < 10; ++i)
    pub->publish(imu(i));
  rclcpp::spin_some(node);
  EXPECT_EQ(got, (std::vector<double>{7.0, 8.0, 9.0}));
}

TEST_F(BusTest, WallTimerPublishesDiagnosticsOnTheAbsoluteTopic) {
  // A node in a namespace publishes from its wall timer on "/diagnostics", as a driver does; an
  // observer elsewhere receives the array with its status levels, names and key/values.
  auto driver = std::make_shared<rclcpp::Node>("driver", "robot");
  auto observer = std::make_shared<rclcpp::Node>("observer");
  using diagnostic_msgs::msg::DiagnosticArray;
  using diagnostic_msgs::msg::DiagnosticStatus;
  // The leading slash keeps the topic out of the "robot" namespace, so the observer, which has no
  // such namespace, meets it under the same name.
  auto pub = driver->create_publisher<DiagnosticArray>("/diagnostics", 10);
  int ticks = 0;
  // The callback captures this pointer by reference to cancel its own timer. That works because it
  // runs only inside spin_some, after the assignment is complete.
  rclcpp::TimerBase::SharedPtr timer =
      driver->create_wall_timer(std::chrono::milliseconds(1), [&]() {
        DiagnosticArray array;
        array.header.stamp = driver->now();
        DiagnosticStatus status;
        status.level = DiagnosticStatus::WARN;
        status.name = std::string(driver->get_name()) + ": task";
        status.hardware_id = "unit-7";
        diagnostic_msgs::msg::KeyValue value;
        value.key = "tick";
        // The counter is raised before it is written, so the messages carry "1", "2" and "3", and
        // the third one triggers the cancel below.
        value.value = std::to_string(++ticks);
        status.values.push_back(value);
        array.status.push_back(status);
        pub->publish(array);
        if (ticks == 3) timer->cancel();
      });
  std::vector<DiagnosticArray> got;
  auto sub = observer->create_subscription<DiagnosticArray>(
      "/diagnostics", 10, [&](const DiagnosticArray& m) { got.push_back(m); });
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(driver);
  executor.add_node(observer);
  // Each spin runs the timer once it is due (it is overdue after the sleep), then delivers.
  for (int k = 0; k < 5; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    executor.spin_some();
  }
  // Five rounds leave room for five ticks, so a count of 3 shows that cancelling from inside the
  // callback holds for the remaining rounds.
  EXPECT_EQ(ticks, 3);
  // An assertion that ends the test here protects the indexing of got[2] below.
  ASSERT_EQ(got.size(), 3u);
  ASSERT_EQ(got[2].status.size(), 1u);
  const DiagnosticStatus& last = got[2].status[0];
  EXPECT_EQ(last.level, DiagnosticStatus::WARN);
  EXPECT_EQ(last.name, "driver: task");
  EXPECT_EQ(last.hardware_id, "unit-7");
  ASSERT_EQ(last.values.size(), 1u);
  EXPECT_EQ(last.values[0].value, "3");
}

TEST_F(BusTest, ConcurrentPublishersLoseNothingAndKeepPerThreadOrder) {
  auto node = std::make_shared<rclcpp::Node>("threads");
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  // Filled without a lock, since the callback runs only in the spin below, after the publishing
  // threads have been joined. Messages carry the thread number in angular_velocity.x and the
  // sequence number in y.
  std::map<int, std::vector<int>> by_thread;
  std::thread::id callback_thread;
  // KeepAll is essential: nothing is taken from the queue until all 2000 messages have been
  // published, and a bounded depth would keep only the newest.
  auto sub = node->create_subscription<sensor_msgs::msg::Imu>(
      "/many", rclcpp::QoS(rclcpp::KeepAll()), [&](sensor_msgs::msg::Imu::ConstSharedPtr m) {
        callback_thread = std::this_thread::get_id();
        by_thread[static_cast<int>(m->angular_velocity.x)].push_back(
            static_cast<int>(m->angular_velocity.y));
      });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while earlier threads are
    // still running.
    threads.emplace_back([&, t] {
      // Each thread owns its publisher, which is destroyed when the thread ends, so queued
      // messages must outlive their publisher.
      auto pub = node->create_publisher<sensor_msgs::msg::Imu>("/many", 10);
      for (int i = 0; i < kPerThread; ++i) {
        auto m = std::make_unique<sensor_msgs::msg::Imu>();
        m->angular_velocity.x = t;
        m->angular_velocity.y = i;
        pub->publish(std::move(m));
      }
    });
  }
  for (auto& th : threads)
    th.join();
  rclcpp::spin_some(node);
  // Callbacks run on the thread that spins, not on the one that published.
  EXPECT_EQ(callback_thread, std::this_thread::get_id());
  ASSERT_EQ(by_thread.size(), static_cast<size_t>(kThreads));
  for (auto& [t, values] : by_thread) {
    ASSERT_EQ(values.size(), static_cast<size_t>(kPerThread)) << "thread " << t;
    // Each thread sends 0 to 499 in rising order, so a sorted list means its order was kept. How
    // the threads interleave is left open.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << "thread " << t;
  }
  // The count belongs to the topic and adds up the four publishers: 4 * 500 = 2000.
  EXPECT_EQ(rclcpp::standin::published_count("/many"),
            static_cast<uint64_t>(kThreads * kPerThread));
}

TEST_F(BusTest, SigintEndsSpinAndShutsDownTheContext) {
  auto node = std::make_shared<rclcpp::Node>("spinner");
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  // The signal has to come from a second thread, because this one is blocked in spin().
  std::thread interrupter([] {
    // Raising SIGINT before the handlers are in place would trigger the default action and end the
    // whole test process.
    while (!rclcpp::signal_handlers_installed())
      std::this_thread::yield();
    // Installed handlers do not show that spin() has been entered, so the pause gives the main
    // thread time to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::raise(SIGINT);
  });
  executor.spin();  // returns only through the signal
  interrupter.join();
  EXPECT_FALSE(rclcpp::ok());
  EXPECT_EQ(rclcpp::contexts::get_global_default_context()->shutdown_reason(), "signal handler");
  // TearDown skips shutdown() once ok() is false, so the handlers have to be removed here.
  EXPECT_TRUE(rclcpp::shutdown() == false);  // already shut down; removes the handlers
  EXPECT_FALSE(rclcpp::signal_handlers_installed());
}

TEST_F(BusTest, NamesResolveAgainstNamespaceAndRemaps) {
  // The fixture's init first shuts down the context started by SetUp, then starts one with these
  // remaps. The "--" closes the ROS section, which leaves "tail" an ordinary argument.
  init({"prog", "--ros-args", "-r", "raw:=/renamed", "-r", "__ns:=/robot", "--", "tail"});
  EXPECT_EQ(rclcpp::remove_ros_arguments(
                4, std::vector<const char*>{"prog", "--ros-args", "-p", "a:=1"}.data()),
            std::vector<std::string>{"prog"});
  // The node gives no namespace itself; "/robot" comes from the __ns remap.
  auto node = std::make_shared<rclcpp::Node>("cam");
  EXPECT_STREQ(node->get_fully_qualified_name(), "/robot/cam");
  struct Case {
    const char* given;
    const char* resolved;
  };
  // Relative names gain the namespace, absolute ones stay as they are, and "~" becomes the node's
  // full name. "raw" ends as "/renamed", not "/robot/raw", because the remap applies.
  const Case cases[] = {
      {"odom", "/robot/odom"},
      {"/tf", "/tf"},
      {"~/state", "/robot/cam/state"},
      {"raw", "/renamed"},
  };
  for (const auto& c : cases) {
    auto pub = node->create_publisher<sensor_msgs::msg::Imu>(c.given, 1);
    EXPECT_STREQ(pub->get_topic_name(), c.resolved) << c.given;
  }
  // In turn: empty, doubled slash, leading digit, space, trailing slash.
  for (const char* bad : {"", "a//b", "1abc", "a b", "x/"}) {
    EXPECT_THROW(node->create_publisher<sensor_msgs::msg::Imu>(bad, 1),
                 rclcpp::exceptions::InvalidTopicNameError)
        << bad;
  }
  EXPECT_THROW(rclcpp::Node("9lives"), rclcpp::exceptions::InvalidNodeNameError);
  EXPECT_THROW(rclcpp::Node("ok", "bad//ns"), rclcpp::exceptions::InvalidNamespaceError);
  // Kept for last, since no node can be created once the context is shut down.
  rclcpp::shutdown();
  EXPECT_THROW(rclcpp::Node("late"), rclcpp::exceptions::RCLError);
}

TEST_F(BusTest, CameraPublisherSendsImageAndSiblingCameraInfo) {
  auto node = std::make_shared<rclcpp::Node>("camera", "/oak");
  // The relative name is resolved in the node's namespace, and the info topic replaces the last
  // segment: "depth/image_rect" gives "depth/camera_info".
  auto publisher = image_transport::create_camera_publisher(node.get(), "depth/image_rect",
                                                            rmw_qos_profile_default);
  EXPECT_EQ(publisher.getTopic(), "/oak/depth/image_rect");
  EXPECT_EQ(publisher.getInfoTopic(), "/oak/depth/camera_info");
  builtin_interfaces::msg::Time image_stamp, info_stamp;
  int received = 0;
  auto image_sub = node->create_subscription<sensor_msgs::msg::Image>(
      "depth/image_rect", 5, [&](const sensor_msgs::msg::Image& m) {
        image_stamp = m.header.stamp;
        ++received;
      });
  auto info_sub = node->create_subscription<sensor_msgs::msg::CameraInfo>(
      "depth/camera_info", 5, [&](const sensor_msgs::msg::CameraInfo& m) {
        info_stamp = m.header.stamp;
        ++received;
      });
  sensor_msgs::msg::Image image;
  sensor_msgs::msg::CameraInfo info;
  // Both messages have a zero stamp of their own, so the received stamps can only come from this
  // argument: 12500000000 ns is 12 s and 500000000 ns.
  publisher.publish(image, info, rclcpp::Time(int64_t(12500000000), RCL_ROS_TIME));
  rclcpp::spin_some(node);
  EXPECT_EQ(received, 2);
  EXPECT_EQ(image_stamp.sec, 12);
  EXPECT_EQ(info_stamp.nanosec, 500000000u);
  // A default-constructed publisher has no topic; its conversion to void* gives null, which is how
  // callers can test for it.
  image_transport::CameraPublisher invalid;
  invalid.publish(image, info);  // logs, does not crash
  EXPECT_FALSE(static_cast<void*>(invalid));
}

TEST_F(BusTest, RecorderWritesTrajectoryAndCounts) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("zorvex_record_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // Only "odom" is chosen, and it selects the resolved topic "/ns/odom". Recording starts before
  // either publisher exists.
  ASSERT_TRUE(rclcpp::standin::start_recording(dir.string(), {"odom"}));
  auto node = std::make_shared<rclcpp::Node>("vio", "/ns");
  auto odom = node->create_publisher<nav_msgs::msg::Odometry>("odom", 50);
  auto other = node->create_publisher<sensor_msgs::msg::Imu>("imu", 50);
  for (int i = 0; i < 3; ++i) {
    nav_msgs::msg::Odometry m;
    m.header.stamp.sec = 100 + i;
    m.header.stamp.nanosec = 250000000;
    m.pose.pose.position.x = i;
    // A half turn about z, with w set to 0, makes the order of the quaternion columns visible in
    // the file.
    m.pose.pose.orientation.z = 1.0;
    m.pose.pose.orientation.w = 0.0;
    odom->publish(m);
    other->publish(imu(i));
  }
  rclcpp::standin::stop_recording();

  std::ifstream tum(dir / "ns_odom.tum");
  std::vector<std::vector<double>> rows;
  for (std::string line; std::getline(tum, line);) {
    std::istringstream ss(line);
    std::vector<double> row;
    for (double v; ss >> v;)
      row.push_back(v);
    rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), 3u);
  // The columns are time, position x y z and quaternion x y z w. The last message has i = 2, so
  // its time is 102 + 0.25 and its x is 2. These values are exact in binary, which allows a plain
  // equality check.
  EXPECT_EQ(rows[2], (std::vector<double>{102.25, 2, 0, 0, 0, 0, 1, 0}));
  EXPECT_FALSE(std::filesystem::exists(dir / "ns_imu.csv"));  // not chosen

  std::ifstream counts(dir / "topic_counts.txt");
  std::map<std::string, std::string> lines;
  // Each entry is three words separated by whitespace: topic, type and count.
  for (std::string topic, type, n; counts >> topic >> type >> n;)
    lines[topic] = type + " " + n;
  EXPECT_EQ(lines["/ns/odom"], "nav_msgs/msg/Odometry 3");
  // Counts also cover topics that were not chosen for recording.
  EXPECT_EQ(lines["/ns/imu"], "sensor_msgs/msg/Imu 3");
  std::filesystem::remove_all(dir);
}

}  // namespace
