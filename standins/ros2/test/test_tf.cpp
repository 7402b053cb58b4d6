// Transforms: static transforms reach late listeners (transient local), the buffer composes and
// interpolates chains and reports each kind of failure with its tf2 exception, and the
// linear-math conversions between matrices and quaternions agree.
#include <cmath>

#include "ros_fixture.hpp"
#include "tf2/LinearMath/Matrix3x3.h"
#include "tf2/LinearMath/Transform.h"
#include "tf2_geometry_msgs/tf2_geometry_msgs.hpp"
#include "tf2_ros/buffer.h"
#include "tf2_ros/static_transform_broadcaster.h"
#include "tf2_ros/transform_broadcaster.h"
#include "tf2_ros/transform_listener.h"

namespace {

using TfTest = RosTest;

// The header carries the parent and child_frame_id the child, so t takes coordinates in the child
// frame to coordinates in the parent frame. Swapping the two names would store the inverse link.
// The tests pass 0 seconds for static links, whose stamp does not matter.
geometry_msgs::msg::TransformStamped make(const std::string& parent, const std::string& child,
                                          double seconds, const tf2::Transform& t) {
  geometry_msgs::msg::TransformStamped m;
  m.header.frame_id = parent;
  m.child_frame_id = child;
  m.header.stamp = tf2_ros::toMsg(tf2::timeFromSec(seconds));
  m.transform = tf2::toMsg(t);
  return m;
}

// Angles are in radians and turn about the fixed axes, roll about X first, then pitch about Y,
// then yaw about Z. The resulting transform rotates a point before it adds (x, y, z).
tf2::Transform pose(double roll, double pitch, double yaw, double x, double y, double z) {
  tf2::Quaternion q;
  q.setRPY(roll, pitch, yaw);
  return tf2::Transform(q, tf2::Vector3(x, y, z));
}

// tol bounds the translation only. The rotation bound is fixed and looser, because the angle comes
// from an acos: a rounding error of 1e-16 near 1 already becomes about 1e-8 rad. The shortest path
// also treats q and -q, which are the same rotation, as equal.
void expect_near(const geometry_msgs::msg::Transform& got, const tf2::Transform& want,
                 double tol = 1e-9) {
  tf2::Transform g;
  tf2::fromMsg(got, g);
  const tf2::Vector3 d = g.getOrigin() - want.getOrigin();
  EXPECT_LT(d.length(), tol);
  EXPECT_LT(g.getRotation().angleShortestPath(want.getRotation()), 1e-7);
}

TEST_F(TfTest, StaticTransformsReachListenersCreatedLater) {
  auto node = std::make_shared<rclcpp::Node>("camera");
  tf2_ros::StaticTransformBroadcaster broadcaster(node);
  const tf2::Transform base_to_left = pose(0, 0, 0, 0, 0.0375, 0);
  // The arguments are in the order x, y, z, w and the translation is zero. This rotation takes the
  // optical Z axis to the parent's X, optical X to -Y and optical Y to -Z, which is the usual step
  // from a camera's viewing axes to body axes.
  const tf2::Transform left_to_optical(tf2::Quaternion(-0.5, 0.5, -0.5, 0.5));
  broadcaster.sendTransform(make("oak_base_frame", "oak_left_camera_frame", 0, base_to_left));
  broadcaster.sendTransform(
      make("oak_left_camera_frame", "oak_left_camera_optical_frame", 0, left_to_optical));
  // A repeated child frame replaces its transform instead of adding one.
  const tf2::Transform base_to_imu = pose(0, 0, M_PI / 2, 0.01, 0, 0);
  // The values 9, 9, 9 are far from base_to_imu, so the last check of this test fails if the first
  // transform for this child survives.
  broadcaster.sendTransform(make("oak_base_frame", "oak_imu_frame", 0, pose(0, 0, 0, 9, 9, 9)));
  broadcaster.sendTransform(make("oak_base_frame", "oak_imu_frame", 0, base_to_imu));

  // A late observer gets one message with the whole set.
  auto observer = std::make_shared<rclcpp::Node>("observer");
  // One entry per received message, so the comparison below checks both the number of messages and
  // the size of the set. Four sends with three distinct child frames must give the single entry 3.
  std::vector<size_t> sizes;
  auto sub = observer->create_subscription<tf2_msgs::msg::TFMessage>(
      "/tf_static", tf2_ros::StaticListenerQoS(),
      [&](const tf2_msgs::msg::TFMessage& m) { sizes.push_back(m.transforms.size()); });
  rclcpp::spin_some(observer);
  EXPECT_EQ(sizes, std::vector<size_t>{3});

  // A late listener with its own thread fills its buffer; a lookup with a timeout waits for it.
  tf2_ros::Buffer buffer(node->get_clock());
  // The test does not spin the node from here on, so the transforms reach the buffer only through
  // the listener's own thread. That thread is also what lets the next lookup block until they
  // arrive.
  tf2_ros::TransformListener listener(buffer, node, true);
  EXPECT_TRUE(buffer.isUsingDedicatedThread());
  // The int64_t cast selects the constructor that takes nanoseconds, here about 0.12 s. The chain
  // has only static links, so this time needs no matching sample.
  const auto t = buffer.lookupTransform("oak_base_frame", "oak_left_camera_optical_frame",
                                        rclcpp::Time(int64_t(123456789), RCL_ROS_TIME),
                                        rclcpp::Duration::from_seconds(5.0));
  expect_near(t.transform, base_to_left * left_to_optical);
  expect_near(
      buffer.lookupTransform("oak_base_frame", "oak_imu_frame", tf2::TimePointZero).transform,
      base_to_imu);
}

// A listener destroyed right after its creation stops its spin thread even when the thread has
// not begun to spin yet (a hang here shows as the test's timeout).
TEST_F(TfTest, ListenerDestroyedAtOnceStopsItsThread) {
  auto node = std::make_shared<rclcpp::Node>("short_lived");
  tf2_ros::Buffer buffer(node->get_clock());
  // Many rounds give the new thread a chance to be at different points of its start when the
  // listener goes out of scope at the end of each pass.
  for (int i = 0; i < 200; ++i) {
    tf2_ros::TransformListener listener(buffer);
  }
}

TEST_F(TfTest, DynamicTransformsFlowThroughListenerOnTheNodesExecutor) {
  auto node = std::make_shared<rclcpp::Node>("odometry");
  tf2_ros::TransformBroadcaster broadcaster(node);
  tf2_ros::Buffer buffer(node->get_clock());
  // With no thread of its own, the listener fills the buffer only while the test spins the node,
  // which spin_until does below.
  tf2_ros::TransformListener listener(buffer, node, /*spin_thread=*/false);
  EXPECT_FALSE(buffer.isUsingDedicatedThread());
  broadcaster.sendTransform(make("odom", "base_link", 10.0, pose(0, 0, 0, 1, 0, 0)));
  broadcaster.sendTransform(make("odom", "base_link", 11.0, pose(0, 0, 0, 2, 0, 0)));
  // Waiting for the later sample is enough: the messages arrive in the order they were sent, so
  // once 11.0 can be answered the sample at 10.0 is there too and 10.5 lies between them.
  ASSERT_TRUE(spin_until(
      node, [&] { return buffer.canTransform("odom", "base_link", tf2::timeFromSec(11.0)); }));
  // Without a dedicated thread a timeout cannot be waited for; the lookup still answers.
  std::string error;
  // The answer is false although both neighbouring samples are already in the buffer: the non-zero
  // timeout alone causes the refusal, and the error text names the missing dedicated thread.
  EXPECT_FALSE(buffer.canTransform("odom", "base_link", tf2::timeFromSec(10.5),
                                   tf2::durationFromSec(1.0), &error));
  EXPECT_NE(error.find("dedicated"), std::string::npos);
  // A zero timeout asks for no waiting, so the lookup goes ahead. Halfway between x = 1 at 10.0
  // and x = 2 at 11.0 gives x = 1.5.
  expect_near(
      buffer.lookupTransform("odom", "base_link", tf2::timeFromSec(10.5), tf2::durationFromSec(0.0))
          .transform,
      pose(0, 0, 0, 1.5, 0, 0));
}

TEST_F(TfTest, BufferComposesAndInterpolatesChains) {
  tf2::BufferCore buffer(tf2::durationFromSec(10.0));
  const tf2::Transform map_odom = pose(0.1, -0.2, 0.3, 1, 2, 3);
  const tf2::Transform odom_base_0 = pose(0, 0, 0.0, 0, 0, 0);
  const tf2::Transform odom_base_1 = pose(0, 0, 0.4, 2, 0, 0);
  const tf2::Transform base_imu = pose(M_PI / 2, 0, M_PI, 0.02, -0.01, 0.005);
  // The final true marks a link as static. The two odom to base samples below leave it out, so
  // they are kept by time and interpolated.
  ASSERT_TRUE(buffer.setTransform(make("map", "odom", 0, map_odom), "test", true));
  ASSERT_TRUE(buffer.setTransform(make("odom", "base", 100.0, odom_base_0), "test"));
  ASSERT_TRUE(buffer.setTransform(make("odom", "base", 101.0, odom_base_1), "test"));
  ASSERT_TRUE(buffer.setTransform(make("base", "imu", 0, base_imu), "test", true));
  // At 100.5 both parts are halfway: x goes from 0 to 2 and gives 1, and yaw goes from 0 to 0.4
  // and gives 0.2.
  const tf2::Transform odom_base_mid = pose(0, 0, 0.2, 1, 0, 0);

  // time is what the lookup asks for and stamp is what the result must carry. They differ only for
  // the request at 0, where the newest odom to base sample sets the stamp to 101.0, since the
  // static map to odom link does not limit it.
  struct Case {
    const char* target;
    const char* source;
    double time;
    tf2::Transform expected;
    double stamp;
  };
  // A lookup returns the transform that takes source coordinates to target coordinates, so the
  // expected product starts at the target and ends at the source. Asking in the opposite direction
  // gives the inverse of the whole product.
  const Case cases[] = {
      {"map", "imu", 100.5, map_odom * odom_base_mid * base_imu, 100.5},
      {"imu", "map", 100.0, (map_odom * odom_base_0 * base_imu).inverse(), 100.0},
      {"base", "imu", 55.0, base_imu, 55.0},                // static links hold at any time
      {"map", "base", 0.0, map_odom * odom_base_1, 101.0},  // 0: latest common time
      {"imu", "imu", 3.0, tf2::Transform::getIdentity(), 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " <- " + c.source);
    const auto got = buffer.lookupTransform(c.target, c.source, tf2::timeFromSec(c.time));
    expect_near(got.transform, c.expected);
    EXPECT_EQ(got.header.frame_id, c.target);
    EXPECT_EQ(got.child_frame_id, c.source);
    EXPECT_NEAR(tf2_ros::timeToSec(got.header.stamp), c.stamp, 1e-9);
  }
}

TEST_F(TfTest, BufferFailuresRaiseTheirExceptions) {
  tf2::BufferCore buffer(tf2::durationFromSec(2.0));
  const tf2::Transform t = pose(0, 0, 0, 1, 0, 0);
  // Samples at 10, 11, 12, 13 and 14 with a cache of 2 s leave those from 12 on. Whole numbers are
  // exact in a double, so the loop does reach 14.0.
  for (double s = 10.0; s <= 14.0; s += 1.0) {
    ASSERT_TRUE(buffer.setTransform(make("odom", "base", s, t), "test"));
  }
  // This pair forms a second tree with no link to odom. Both names are therefore known in the odom
  // to island lookup, which makes it a connectivity failure and not an unknown frame.
  ASSERT_TRUE(buffer.setTransform(make("world", "island", 0, t), "test", true));

  // Returns a callable, so each check below makes its call inside the macro. The names and the
  // time are captured by value because the outer call's parameters are gone when the inner
  // function runs.
  auto lookup = [&](const char* target, const char* source, double time) {
    return [&buffer, target, source, time] {
      buffer.lookupTransform(target, source, tf2::timeFromSec(time));
    };
  };
  EXPECT_THROW(lookup("odom", "nowhere", 12.0)(), tf2::LookupException);
  EXPECT_THROW(lookup("nowhere", "base", 12.0)(), tf2::LookupException);
  EXPECT_THROW(lookup("odom", "island", 12.0)(), tf2::ConnectivityException);
  // The newest sample is at 14.0, and the buffer does not extend motion past it.
  EXPECT_THROW(lookup("odom", "base", 14.5)(), tf2::ExtrapolationException);
  // Older than the cache time before the newest sample: pruned.
  EXPECT_THROW(lookup("odom", "base", 11.0)(), tf2::ExtrapolationException);
  // The samples at 12 and 13 on either side are both still kept.
  EXPECT_NO_THROW(lookup("odom", "base", 12.5)());
  EXPECT_THROW(lookup("", "base", 12.0)(), tf2::InvalidArgumentException);
  std::string error;
  EXPECT_FALSE(buffer.canTransform("odom", "nowhere", tf2::TimePointZero, &error));
  EXPECT_NE(error.find("nowhere"), std::string::npos);

  // Refused input leaves the buffer unchanged.
  auto bad = make("odom", "odom", 13.0, t);
  EXPECT_FALSE(buffer.setTransform(bad, "test"));
  // A new child name lets the last check see whether a refused transform registered its frame. The
  // parent and the stamp are valid, so only the rotation can cause the refusals.
  bad = make("odom", "base2", 13.0, t);
  // The other components are zero, so the quaternion has length 2 instead of 1.
  bad.transform.rotation.w = 2.0;
  EXPECT_FALSE(buffer.setTransform(bad, "test"));
  bad.transform.rotation.w = std::nan("");
  EXPECT_FALSE(buffer.setTransform(bad, "test"));
  EXPECT_FALSE(buffer._frameExists("base2"));
}

TEST_F(TfTest, BufferNeedsAClock) {
  EXPECT_THROW(tf2_ros::Buffer(nullptr), std::invalid_argument);
}

TEST(LinearMath, MatrixQuaternionRoundTripOnEveryBranch) {
  // Rotations whose largest trace term differs, so every branch of the conversion runs.
  const double cases[][3] = {{0, 0, 0},    {0.3, -0.2, 0.1},      {M_PI, 0, 0},    {0, M_PI, 0},
                             {0, 0, M_PI}, {M_PI / 2, 0.1, -2.9}, {-2.5, 1.2, 3.0}};
  // A half turn about X, for example, has the diagonal 1, -1, -1 and the trace -1, so the
  // conversion must start from the x component instead of w. The half turns about Y and Z do the
  // same for y and z.
  for (const auto& c : cases) {
    tf2::Matrix3x3 m;
    // The matrix and the expected quaternion are each built from the angles directly, so neither
    // result is checked against itself.
    m.setRPY(c[0], c[1], c[2]);
    tf2::Quaternion q;
    m.getRotation(q);
    EXPECT_NEAR(q.length(), 1.0, 1e-12);
    tf2::Quaternion expected;
    expected.setRPY(c[0], c[1], c[2]);
    EXPECT_LT(q.angleShortestPath(expected), 1e-7);  // acos near 1 limits the resolution
    const tf2::Matrix3x3 back(q);
    // Three different non-zero components make an error in any column of the matrix show in the
    // rotated vector.
    const tf2::Vector3 v(0.3, -1.2, 2.0);
    EXPECT_LT(((back * v) - tf2::quatRotate(expected, v)).length(), 1e-12);
  }
  const tf2::Transform t = pose(0.4, -0.3, 1.1, 1, 2, 3);
  const tf2::Transform identity = t * t.inverse();
  EXPECT_LT(identity.getOrigin().length(), 1e-12);
  EXPECT_NEAR(identity.getRotation().getAngleShortestPath(), 0.0, 1e-7);
  const tf2::Vector3 p(0.5, 0.25, -1);
  EXPECT_LT((t.invXform(t(p)) - p).length(), 1e-12);
  // inverseTimes(t * t) is the inverse of t times t * t, which leaves t itself.
  EXPECT_LT((t.inverseTimes(t * t)(p) - t(p)).length(), 1e-12);
}

}  // namespace
