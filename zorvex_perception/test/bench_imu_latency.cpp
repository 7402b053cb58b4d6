// Latency of the node's IMU callback while the estimator runs: from the arrival of an IMU batch
// to the publication of each of its IMU messages (p50, p99, max), on the simulated camera, and
// the part of it spent inside the estimator (its two calls per sample: the IMU intake and the
// prediction, the only places where the callback could wait for the filter). The share is the
// sum of the estimator time over the sum of the latency (the ratio of the means: both are
// recorded once per sample).
//
//   zorvex_perception_imu_latency_bench [seconds=30] [board=DM9098]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "nav_msgs/msg/odometry.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/imu.hpp"
#include "tf2_ros/static_transform_broadcaster.h"
#include "zorvex_perception/zorvex_perception_node.hpp"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  const std::string board = argc > 2 ? argv[2] : "DM9098";
  if (!(seconds > 0.0)) {
    std::fprintf(stderr, "usage: %s [seconds] [board]\n", argv[0]);
    return 2;
  }
  const std::string devices = "board=" + board + ",scene=room_walk,duration=" +
                              std::to_string(static_cast<int>(seconds) + 2);
  setenv("ZORVEX_SIM_DEVICES", devices.c_str(), 0);
  rclcpp::init(1, argv);

  auto observer = std::make_shared<rclcpp::Node>("imu_latency_bench");
  std::size_t imu = 0, odom = 0;
  auto imu_sub = observer->create_subscription<sensor_msgs::msg::Imu>(
      "imu", rclcpp::QoS(100000), [&](const sensor_msgs::msg::Imu&) { ++imu; });
  auto odom_sub = observer->create_subscription<nav_msgs::msg::Odometry>(
      "odom", rclcpp::QoS(100000), [&](const nav_msgs::msg::Odometry&) { ++odom; });
  tf2_ros::StaticTransformBroadcaster body(observer);
  geometry_msgs::msg::TransformStamped mount;
  mount.header.stamp = observer->now();
  mount.header.frame_id = "base_link";
  mount.child_frame_id = "oak_base_frame";
  mount.transform.rotation.w = 1.0;
  body.sendTransform(mount);

  auto node = std::make_shared<zorvex_perception::ZorvexPerceptionNode>(rclcpp::NodeOptions());
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(observer);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end)
    executor.spin_once(std::chrono::milliseconds(20));
  const auto latency = node->imu_callback_latency();
  const auto in_estimator = node->imu_estimator_time();
  const auto frames = node->camera_callback_duration();
  node.reset();
  executor.spin_some();

  std::printf("board %s, %.0f s with the estimator running\n", board.c_str(), seconds);
  std::printf("IMU messages %zu (%.1f Hz), odometry messages %zu\n", imu,
              static_cast<double>(imu) / seconds, odom);
  std::printf(
      "IMU callback latency, arrival to publication: p50 %.0f us, p99 %.0f us, "
      "max %.0f us (%zu samples)\n",
      latency.p50_us, latency.p99_us, latency.max_us, latency.count);
  std::printf(
      "IMU time inside the estimator: mean %.0f us, p50 %.0f us, p99 %.0f us, max %.0f us; "
      "share of the latency %.0f %% (latency mean %.0f us)\n",
      in_estimator.mean_us, in_estimator.p50_us, in_estimator.p99_us, in_estimator.max_us,
      latency.mean_us > 0 ? 100.0 * in_estimator.mean_us / latency.mean_us : 0.0, latency.mean_us);
  std::printf(
      "camera callback duration (images, bundle, estimator step): p50 %.0f us, p99 %.0f "
      "us, max %.0f us (%zu groups)\n",
      frames.p50_us, frames.p99_us, frames.max_us, frames.count);
  rclcpp::shutdown();
  return 0;
}
