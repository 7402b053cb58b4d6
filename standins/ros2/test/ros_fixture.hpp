// Fixture that starts rclcpp for one test and shuts it down afterwards, plus a helper that spins
// an executor until a condition holds (bounded by a generous limit, never asserted as a time).
#ifndef ZORVEX_STANDIN_TEST_ROS_FIXTURE_HPP
#define ZORVEX_STANDIN_TEST_ROS_FIXTURE_HPP

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"

class RosTest : public ::testing::Test {
 protected:
  void SetUp() override { init({"test"}); }
  void TearDown() override {
    if (rclcpp::ok()) rclcpp::shutdown();
  }

  static void init(const std::vector<std::string>& args) {
    if (rclcpp::ok()) rclcpp::shutdown();
    std::vector<const char*> argv;
    for (const auto& a : args)
      argv.push_back(a.c_str());
    rclcpp::init(static_cast<int>(argv.size()), argv.data());
  }

  /// Spins `node` until `done` is true or a 10 s safety limit passes; returns `done()`.
  static bool spin_until(const rclcpp::Node::SharedPtr& node, const std::function<bool()>& done) {
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(node);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < limit) {
      executor.spin_once(std::chrono::milliseconds(20));
    }
    executor.remove_node(node);
    return done();
  }
};

#endif  // ZORVEX_STANDIN_TEST_ROS_FIXTURE_HPP
