// The node's data path end to end on the simulated camera: IMU messages, the feature warm-up,
// odometry at the IMU rate from the anchored start, the body-frame twist with a lever arm, the
// odometry transform, the per-board image outputs, and a missing robot body frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "log_capture.hpp"
#include "nav_msgs/msg/odometry.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rtabmap_msgs/msg/rgbd_image.hpp"
#include "sensor_msgs/msg/camera_info.hpp"
#include "sensor_msgs/msg/compressed_image.hpp"
#include "sensor_msgs/msg/imu.hpp"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/static_transform_broadcaster.h"
#include "zorvex_perception/board_profile.hpp"
#include "zorvex_perception/zorvex_perception_node.hpp"

namespace {

using zorvex_perception::ZorvexPerceptionNode;

// The simulated camera runs in real time: the node's host stamps come from a real-time clock
// that follows the host clock, so a faster device clock would compress them.
constexpr double kSpeed = 1.0;

// Under the thread race detector everything runs several times slower: the estimator takes
// longer to start (frames are dropped while it works), so each run lasts longer. Under either
// sanitizer the camera's image tracker, rendering and following corners at a few frames a second
// beside other tests, sees motions too large to follow, so the camera sends projection-made
// tracks instead (what is tested here is the data path, not tracking).
#if defined(__SANITIZE_THREAD__)
#define ZORVEX_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZORVEX_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZORVEX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVEX_UNDER_ASAN 1
#endif
#endif
#ifdef ZORVEX_UNDER_TSAN
constexpr double kRunScale = 2.5;
#else
constexpr double kRunScale = 1.0;
#endif
#if defined(ZORVEX_UNDER_TSAN) || defined(ZORVEX_UNDER_ASAN)
constexpr const char* kTracker = "projection";
#else
constexpr const char* kTracker = "image";
#endif

double stamp_seconds(const builtin_interfaces::msg::Time& t) {
  return static_cast<double>(t.sec) + 1e-9 * static_cast<double>(t.nanosec);
}

Eigen::Matrix3d rotation(const geometry_msgs::msg::Quaternion& q) {
  return Eigen::Quaterniond(q.w, q.x, q.y, q.z).normalized().toRotationMatrix();
}

double angle_between(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  return Eigen::AngleAxisd(a * b.transpose()).angle();
}

/// Mount of the camera's base frame on the robot: base_link <- oak_base_frame.
struct Mount {
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
};

/// base_link <- IMU for a board and mount: the mount composed with the board's IMU placement.
Mount imu_in_body(const std::string& board, const Mount& mount) {
  const zorvex_perception::BoardProfile profile = zorvex_perception::board_profile(board);
  Eigen::Matrix3d R_BI;
  for (int i = 0; i < 9; ++i)
    R_BI(i / 3, i % 3) = profile.imu_rotation[static_cast<std::size_t>(i)];
  const Eigen::Vector3d t_BI(profile.imu_translation[0], profile.imu_translation[1],
                             profile.imu_translation[2]);
  Mount m;
  m.R = mount.R * R_BI;
  m.t = mount.R * t_BI + mount.t;
  return m;
}

/// Everything the node publishes during one run, received in the test's thread.
struct Session {
  std::vector<sensor_msgs::msg::Imu> imu;
  std::vector<nav_msgs::msg::Odometry> odom;
  std::vector<double> bundle_stamps;
  std::vector<std::size_t> bundle_key_points;
  std::vector<geometry_msgs::msg::TransformStamped> tf;  // "/tf"
  std::size_t rgb_images = 0, rgb_infos = 0, left_images = 0, left_infos = 0;
  std::size_t imu_before_body_frame = 0;  // IMU messages received before base_link was sent
  double first_imu() const { return imu.empty() ? 0.0 : stamp_seconds(imu.front().header.stamp); }
};

struct RunOptions {
  std::string board;
  double seconds = 10.0;  // simulated time
  // Someone publishes base_link -> oak_base_frame this long (s) after the node's start; never
  // when negative.
  double body_frame_after = 0.0;
  Mount mount;
  std::vector<std::string> parameters;
};

class DataPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* argv[] = {"test"};
    rclcpp::init(1, argv);
  }
  void TearDown() override {
    if (rclcpp::ok()) rclcpp::shutdown();
  }

  /// Runs the node on a simulated camera of `o.board` for `o.seconds` of device time.
  static Session run_node(const RunOptions& o) {
    char devices[256];
    std::snprintf(devices, sizeof devices,
                  "board=%s,scene=room_walk,duration=%g,speed=%g,tracker=%s", o.board.c_str(),
                  kRunScale * o.seconds + 1.0, kSpeed, kTracker);
    setenv("ZORVEX_SIM_DEVICES", devices, 1);

    Session r;
    auto observer = std::make_shared<rclcpp::Node>("data_path_observer");
    const rclcpp::QoS deep(100000);
    auto imu_sub = observer->create_subscription<sensor_msgs::msg::Imu>(
        "imu", deep, [&r](const sensor_msgs::msg::Imu& m) { r.imu.push_back(m); });
    auto odom_sub = observer->create_subscription<nav_msgs::msg::Odometry>(
        "odom", deep, [&r](const nav_msgs::msg::Odometry& m) { r.odom.push_back(m); });
    auto bundle_sub = observer->create_subscription<rtabmap_msgs::msg::RGBDImage>(
        "rgbd_image", deep, [&r](const rtabmap_msgs::msg::RGBDImage& m) {
          r.bundle_stamps.push_back(stamp_seconds(m.header.stamp));
          r.bundle_key_points.push_back(m.key_points.size());
        });
    auto tf_sub = observer->create_subscription<tf2_msgs::msg::TFMessage>(
        "/tf", deep, [&r](const tf2_msgs::msg::TFMessage& m) {
          r.tf.insert(r.tf.end(), m.transforms.begin(), m.transforms.end());
        });
    auto rgb_sub = observer->create_subscription<sensor_msgs::msg::CompressedImage>(
        "rgb/image_rect_color/compressed", deep,
        [&r](const sensor_msgs::msg::CompressedImage&) { ++r.rgb_images; });
    auto rgb_info_sub = observer->create_subscription<sensor_msgs::msg::CameraInfo>(
        "rgb/camera_info", deep, [&r](const sensor_msgs::msg::CameraInfo&) { ++r.rgb_infos; });
    auto left_sub = observer->create_subscription<sensor_msgs::msg::CompressedImage>(
        "left/image_rect/compressed", deep,
        [&r](const sensor_msgs::msg::CompressedImage&) { ++r.left_images; });
    auto left_info_sub = observer->create_subscription<sensor_msgs::msg::CameraInfo>(
        "left/camera_info", deep, [&r](const sensor_msgs::msg::CameraInfo&) { ++r.left_infos; });

    tf2_ros::StaticTransformBroadcaster body(observer);
    auto send_body_frame = [&] {
      geometry_msgs::msg::TransformStamped t;
      t.header.stamp = observer->now();
      t.header.frame_id = "base_link";
      t.child_frame_id = "oak_base_frame";
      const Eigen::Quaterniond q(o.mount.R);
      t.transform.rotation.x = q.x();
      t.transform.rotation.y = q.y();
      t.transform.rotation.z = q.z();
      t.transform.rotation.w = q.w();
      t.transform.translation.x = o.mount.t.x();
      t.transform.translation.y = o.mount.t.y();
      t.transform.translation.z = o.mount.t.z();
      body.sendTransform(t);
      r.imu_before_body_frame = r.imu.size();
    };
    bool body_frame_sent = false;
    if (o.body_frame_after == 0.0) {
      send_body_frame();
      body_frame_sent = true;
    }

    std::vector<std::string> args = {"--ros-args"};
    for (const auto& p : o.parameters) {
      args.push_back("-p");
      args.push_back(p);
    }
    auto node = std::make_shared<ZorvexPerceptionNode>(rclcpp::NodeOptions().arguments(args));
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(observer);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(kRunScale * o.seconds / kSpeed);
    const auto body_frame_time = start + std::chrono::duration<double>(o.body_frame_after);
    while (std::chrono::steady_clock::now() < end) {
      executor.spin_once(std::chrono::milliseconds(20));
      if (!body_frame_sent && o.body_frame_after > 0.0 &&
          std::chrono::steady_clock::now() >= body_frame_time) {
        send_body_frame();
        body_frame_sent = true;
      }
    }
    node.reset();  // the device stops; what is queued is still delivered
    executor.spin_some();
    return r;
  }
};

/// Checks shared by every run: IMU messages at no more than the IMU rate from the start, images,
/// the feature warm-up of 2 s after the first IMU sample.
///
/// How many IMU batches and frames get through depends on how busy the machine is (the
/// simulated camera, like the real one, drops what the host does not take in time): those rates
/// are printed, and only what holds at any speed is asserted.
void expect_streams(const Session& r, double seconds) {
  ASSERT_GT(r.imu.size(), 100u);
  const double t0 = r.first_imu();
  std::size_t first_second = 0;
  for (const auto& m : r.imu) {
    if (stamp_seconds(m.header.stamp) < t0 + 1.0) ++first_second;
  }
  const double span = stamp_seconds(r.imu.back().header.stamp) - t0;
  const double rate = static_cast<double>(r.imu.size() - 1) / span;
  ASSERT_FALSE(r.bundle_stamps.empty());
  std::printf(
      "[ figures ] IMU %.1f Hz (%zu messages in the first second), %.1f left images/s, "
      "first bundle %.3f s after the 2 s warm-up\n",
      rate, first_second, static_cast<double>(r.left_images) / span,
      r.bundle_stamps.front() - t0 - 2.0);
  std::fflush(stdout);

  EXPECT_LE(first_second, 201u) << "IMU messages in the first second";
  EXPECT_LE(rate, 201.0) << "IMU rate (Hz)";
  EXPECT_GT(span, seconds - 2.0);
  for (std::size_t k = 1; k < r.imu.size(); ++k) {
    ASSERT_GT(stamp_seconds(r.imu[k].header.stamp), stamp_seconds(r.imu[k - 1].header.stamp));
  }

  EXPECT_GT(r.left_images, 0u);
  EXPECT_EQ(r.left_infos, r.left_images);

  for (double t : r.bundle_stamps)
    EXPECT_GT(t - t0, 2.0) << "bundle inside the IMU warm-up";
  EXPECT_GT(*std::max_element(r.bundle_key_points.begin(), r.bundle_key_points.end()), 20u);
}

/// Odometry at the IMU rate from the first odometry message on, every one at an IMU sample's
/// time, starting at the origin with the orientation the last rotation vector gave.
void expect_odometry(const Session& r, const Mount& imu_in_base) {
  ASSERT_FALSE(r.odom.empty()) << "no odometry";
  const double first_odom = stamp_seconds(r.odom.front().header.stamp);
  std::size_t imu_after = 0;
  std::size_t before = 0;  // index of the last IMU message before the first odometry
  for (std::size_t k = 0; k < r.imu.size(); ++k) {
    const double t = stamp_seconds(r.imu[k].header.stamp);
    if (t >= first_odom) {
      ++imu_after;
    } else {
      before = k;
    }
  }
  // A prediction can fail for a sample just behind a filter step's time (and then waits for
  // the next sample); that is rare.
  EXPECT_GE(static_cast<double>(r.odom.size()), 0.95 * static_cast<double>(imu_after))
      << "odometry is not at the IMU rate";
  EXPECT_LE(r.odom.size(), imu_after);

  std::size_t k = 0;
  for (const auto& o : r.odom) {
    const double t = stamp_seconds(o.header.stamp);
    while (k < r.imu.size() && stamp_seconds(r.imu[k].header.stamp) < t)
      ++k;
    ASSERT_LT(k, r.imu.size());
    ASSERT_EQ(stamp_seconds(r.imu[k].header.stamp), t) << "odometry between IMU samples";
    EXPECT_EQ(o.header.frame_id, "odom");
    EXPECT_EQ(o.child_frame_id, "base_link");
    const auto& p = o.pose.pose.position;
    const auto& v = o.twist.twist.linear;
    ASSERT_TRUE(std::isfinite(p.x + p.y + p.z + v.x + v.y + v.z));
    for (double c : o.pose.covariance)
      ASSERT_TRUE(std::isfinite(c));
  }

  // The anchored start: origin, and the body orientation of the last rotation vector before.
  // The scene stands still while the estimator initializes, so the samples in between agree.
  const auto& first = r.odom.front().pose.pose;
  EXPECT_NEAR(first.position.x, 0.0, 1e-9);
  EXPECT_NEAR(first.position.y, 0.0, 1e-9);
  EXPECT_NEAR(first.position.z, 0.0, 1e-9);
  const Eigen::Matrix3d expected = rotation(r.imu[before].orientation) * imu_in_base.R.transpose();
  EXPECT_LT(angle_between(rotation(first.orientation), expected), 1e-5);
}

/// The twist is the body origin's velocity and the body's rate in body axes: between two
/// consecutive odometry messages (5 ms apart) the pose moves with the mean of their twists,
/// up to the jumps of filter updates, which the median ignores. `imu_in_base` gives the lever
/// arm: the velocity without its term must be clearly worse, so that the comparison can tell.
void expect_twist_matches_pose_motion(const Session& r, const Mount& imu_in_base) {
  std::vector<double> linear_errors, angular_errors, without_lever_arm;
  auto vec = [](const geometry_msgs::msg::Vector3& v) { return Eigen::Vector3d(v.x, v.y, v.z); };
  for (std::size_t k = 1; k < r.odom.size(); ++k) {
    const auto& a = r.odom[k - 1];
    const auto& b = r.odom[k];
    const double dt = stamp_seconds(b.header.stamp) - stamp_seconds(a.header.stamp);
    if (!(dt > 0.0 && dt < 0.0075)) continue;  // not neighbours (a dropped sample)
    const Eigen::Matrix3d Ra = rotation(a.pose.pose.orientation);
    const Eigen::Matrix3d Rb = rotation(b.pose.pose.orientation);
    const Eigen::Vector3d pa(a.pose.pose.position.x, a.pose.pose.position.y,
                             a.pose.pose.position.z);
    const Eigen::Vector3d pb(b.pose.pose.position.x, b.pose.pose.position.y,
                             b.pose.pose.position.z);
    // In the odometry frame.
    const Eigen::Vector3d v_poses = (pb - pa) / dt;
    const Eigen::Vector3d v_twist =
        0.5 * (Ra * vec(a.twist.twist.linear) + Rb * vec(b.twist.twist.linear));
    const Eigen::Vector3d v_no_lever =
        0.5 * (Ra * (vec(a.twist.twist.linear) - imu_in_base.t.cross(vec(a.twist.twist.angular))) +
               Rb * (vec(b.twist.twist.linear) - imu_in_base.t.cross(vec(b.twist.twist.angular))));
    // In body axes.
    const Eigen::AngleAxisd turn(Ra.transpose() * Rb);
    const Eigen::Vector3d w_poses = turn.axis() * turn.angle() / dt;
    const Eigen::Vector3d w_twist = 0.5 * (vec(a.twist.twist.angular) + vec(b.twist.twist.angular));
    linear_errors.push_back((v_twist - v_poses).norm());
    without_lever_arm.push_back((v_no_lever - v_poses).norm());
    angular_errors.push_back((w_twist - w_poses).norm());
  }
  ASSERT_GT(linear_errors.size(), 100u);
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double linear = median(linear_errors), angular = median(angular_errors);
  std::printf(
      "twist vs pose motion, median error: linear %.1e m/s (without lever arm %.1e), "
      "angular %.1e rad/s\n",
      linear, median(without_lever_arm), angular);
  EXPECT_LT(linear, 1e-3) << "m/s";
  EXPECT_LT(angular, 1e-3) << "rad/s";
  if (imu_in_base.t.norm() > 0.2) {
    EXPECT_GT(median(without_lever_arm), 0.02) << "the comparison cannot see the lever arm";
  }
}

TEST_F(DataPathTest, BoardWithoutColourCameraPublishesOdometryAndItsTransform) {
  RunOptions o;
  o.board = "DM2080";
  o.seconds = 10.0;
  const Session r = run_node(o);
  expect_streams(r, o.seconds);
  EXPECT_EQ(r.rgb_images, 0u);
  EXPECT_EQ(r.rgb_infos, 0u);
  expect_odometry(r, imu_in_body(o.board, o.mount));
  expect_twist_matches_pose_motion(r, imu_in_body(o.board, o.mount));

  // One odometry transform per odometry message, with its pose.
  std::vector<geometry_msgs::msg::TransformStamped> odometry_tf;
  for (const auto& t : r.tf) {
    if (t.header.frame_id == "odom" && t.child_frame_id == "base_link") odometry_tf.push_back(t);
  }
  ASSERT_EQ(odometry_tf.size(), r.odom.size());
  for (std::size_t k = 0; k < r.odom.size(); k += 50) {
    EXPECT_EQ(stamp_seconds(odometry_tf[k].header.stamp), stamp_seconds(r.odom[k].header.stamp));
    EXPECT_EQ(odometry_tf[k].transform.translation.x, r.odom[k].pose.pose.position.x);
    EXPECT_EQ(odometry_tf[k].transform.rotation.w, r.odom[k].pose.pose.orientation.w);
  }
}

TEST_F(DataPathTest, MountedWithLeverArmAndNoTransformBroadcast) {
  // The camera 40 cm ahead, 10 cm right and 25 cm above the body origin, turned 90 degrees to
  // the left and pitched down: the lever arm adds about |w| * 0.5 m to the IMU's velocity.
  RunOptions o;
  o.board = "NG9097";
  o.seconds = 10.0;
  o.mount.R = (Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()) *
               Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()))
                  .toRotationMatrix();
  o.mount.t = Eigen::Vector3d(0.4, -0.1, 0.25);
  o.parameters = {"publish_tf:=false"};
  const Session r = run_node(o);
  expect_streams(r, o.seconds);
  // This board has a colour camera in its calibration but does not stream it.
  EXPECT_EQ(r.rgb_images, 0u);
  EXPECT_EQ(r.rgb_infos, r.left_infos);
  expect_odometry(r, imu_in_body(o.board, o.mount));
  expect_twist_matches_pose_motion(r, imu_in_body(o.board, o.mount));
  for (const auto& t : r.tf) {
    EXPECT_FALSE(t.header.frame_id == "odom" || t.child_frame_id == "base_link")
        << t.header.frame_id << " -> " << t.child_frame_id;
  }
}

TEST_F(DataPathTest, StreamingBoardsPublishColour) {
  for (const char* board : {"BC2087", "DM9098"}) {
    SCOPED_TRACE(board);
    RunOptions o;
    o.board = board;
    o.seconds = 5.0;
    const Session r = run_node(o);
    expect_streams(r, o.seconds);
    EXPECT_EQ(r.rgb_images, r.left_images);
    EXPECT_EQ(r.rgb_infos, r.left_images);
    expect_odometry(r, imu_in_body(o.board, o.mount));
  }
}

TEST_F(DataPathTest, WithoutBodyFrameImuGoesOnAndNoOdometry) {
  RunOptions o;
  o.board = "DM9098";
  o.seconds = 5.0;
  o.body_frame_after = -1.0;
  const zorvex_perception_test::LogCapture log;
  const Session r = run_node(o);
  expect_streams(r, o.seconds);
  EXPECT_TRUE(r.odom.empty());
  for (const auto& t : r.tf)
    EXPECT_NE(t.child_frame_id, "base_link");
  // Someone must publish the body frame: the log says which and how.
  EXPECT_TRUE(log.contains("No odometry: cannot place 'oak_imu_frame' in 'base_link'"))
      << log.all();
}

TEST_F(DataPathTest, BodyFrameKnownOnlyAfterInitialization) {
  // The estimator comes up about 2 s after the first IMU sample; base_link appears at 4.5 s,
  // while the camera walks. Odometry starts then, at the origin, with the body orientation of
  // that moment.
  RunOptions o;
  o.board = "BC2087";
  o.seconds = 7.0;
  o.body_frame_after = 4.5;
  const Session r = run_node(o);
  expect_streams(r, o.seconds);
  ASSERT_FALSE(r.odom.empty());
  ASSERT_GT(r.imu_before_body_frame, 0u);
  const double first_odom = stamp_seconds(r.odom.front().header.stamp);
  EXPECT_GT(first_odom, stamp_seconds(r.imu[r.imu_before_body_frame - 1].header.stamp));
  EXPECT_GT(first_odom - r.first_imu(), 3.5) << "odometry before base_link was known";

  const auto& pose = r.odom.front().pose.pose;
  EXPECT_NEAR(pose.position.x, 0.0, 1e-9);
  EXPECT_NEAR(pose.position.y, 0.0, 1e-9);
  EXPECT_NEAR(pose.position.z, 0.0, 1e-9);
  const auto same_time = std::find_if(r.imu.begin(), r.imu.end(), [&](const auto& m) {
    return stamp_seconds(m.header.stamp) == first_odom;
  });
  ASSERT_NE(same_time, r.imu.end());
  const Eigen::Matrix3d expected =
      rotation(same_time->orientation) * imu_in_body(o.board, o.mount).R.transpose();
  EXPECT_LT(angle_between(rotation(pose.orientation), expected), 0.02);
}

}  // namespace
