// The node's odometry math, IMU sample times and disparity lookups, without a device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "zorvex_perception/measurement_inputs.hpp"
#include "zorvex_perception/odometry_output.hpp"
#include "zorvex_vio/state/quat_ops.hpp"

namespace {

using namespace zorvex_perception;

Eigen::Matrix3d random_rotation(std::mt19937& rng) {
  std::normal_distribution<double> n(0.0, 1.0);
  return Eigen::Quaterniond(n(rng), n(rng), n(rng), n(rng)).normalized().toRotationMatrix();
}

Eigen::Vector3d random_vector(std::mt19937& rng, double scale) {
  std::normal_distribution<double> n(0.0, scale);
  return Eigen::Vector3d(n(rng), n(rng), n(rng));
}

/// The estimator's 13-vector for an IMU pose (R_ItoG, p_IinG) and IMU-frame rates: q_GtoI is
/// JPL, so its four values read as a Hamilton quaternion give R_ItoG.
Eigen::Matrix<double, 13, 1> imu_state(const Eigen::Matrix3d& R_ItoG, const Eigen::Vector3d& p,
                                       const Eigen::Vector3d& v_I, const Eigen::Vector3d& w_I) {
  Eigen::Quaterniond q(R_ItoG);
  if (q.w() < 0) q.coeffs() *= -1.0;
  Eigen::Matrix<double, 13, 1> x;
  x << q.x(), q.y(), q.z(), q.w(), p, v_I, w_I;
  return x;
}

Eigen::Matrix<double, 12, 12> random_covariance(std::mt19937& rng) {
  Eigen::Matrix<double, 12, 12> L;
  std::normal_distribution<double> n(0.0, 0.1);
  for (int i = 0; i < 144; ++i)
    L(i / 12, i % 12) = n(rng);
  return L * L.transpose();
}

double angle_between(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  return Eigen::AngleAxisd(a * b.transpose()).angle();
}

TEST(OdometryOutput, StartsAtOriginWithRotationVectorOrientationThenFollowsTheEstimator) {
  std::mt19937 rng(1);
  for (int trial = 0; trial < 20; ++trial) {
    const Eigen::Matrix3d A = random_rotation(rng);
    const Eigen::Vector3d t = random_vector(rng, 0.2);
    const Eigen::Matrix3d R_rv = random_rotation(rng);
    RigidTransform reference = reference_from_rotation_vector(R_rv, A);
    EXPECT_TRUE(reference.p.isZero());
    bool anchored = false;

    // Two IMU poses in the estimator's world (its yaw and origin are its own).
    const Eigen::Matrix3d R1 = random_rotation(rng), R2 = random_rotation(rng);
    const Eigen::Vector3d p1 = random_vector(rng, 3.0), p2 = random_vector(rng, 3.0);
    const auto P = random_covariance(rng);
    BodyOdometry first, second;
    ASSERT_TRUE(body_odometry(imu_state(R1, p1, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()),
                              P, A, t, reference, anchored, first));
    EXPECT_TRUE(anchored);
    EXPECT_LT(first.T_OB.p.norm(), 1e-12);
    EXPECT_LT(angle_between(first.T_OB.R, R_rv * A.transpose()), 1e-12);

    const RigidTransform anchored_reference = reference;
    ASSERT_TRUE(body_odometry(imu_state(R2, p2, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()),
                              P, A, t, reference, anchored, second));
    EXPECT_TRUE(reference.R.isApprox(anchored_reference.R, 0.0));
    EXPECT_TRUE(reference.p.isApprox(anchored_reference.p, 0.0));
    // The body's motion between the two samples, seen in its own starting frame, is the
    // estimator's: T_B1B2 = T_GB1^-1 T_GB2 with T_GB = T_GI (A, t)^-1.
    RigidTransform T_BI;
    T_BI.R = A;
    T_BI.p = t;
    RigidTransform T_GI1, T_GI2;
    T_GI1.R = R1;
    T_GI1.p = p1;
    T_GI2.R = R2;
    T_GI2.p = p2;
    const RigidTransform expected =
        compose(inverse(compose(T_GI1, inverse(T_BI))), compose(T_GI2, inverse(T_BI)));
    const RigidTransform motion = compose(inverse(first.T_OB), second.T_OB);
    EXPECT_LT(angle_between(motion.R, expected.R), 1e-9);
    EXPECT_LT((motion.p - expected.p).norm(), 1e-9);
  }
}

// After the estimator started again in a world frame of its own (its heading and origin
// anywhere, its vertical the same), the odometry continues from the last published pose: the
// same position and heading, the tilt of the new start; later motion is the new start's.
TEST(OdometryOutput, NewStartContinuesFromTheLastPublishedPose) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> angle(-M_PI, M_PI);
  const auto about = [](double radians, const Eigen::Vector3d& axis) {
    return Eigen::AngleAxisd(radians, axis.normalized()).toRotationMatrix();
  };
  const auto heading = [](const Eigen::Matrix3d& R) { return std::atan2(R(1, 0), R(0, 0)); };
  for (int trial = 0; trial < 20; ++trial) {
    // The reference so far (odom <- old world), the last published body pose, and the new
    // start's body pose in its own world: the same tilt up to a little, any heading.
    RigidTransform reference;
    reference.R = about(angle(rng), Eigen::Vector3d::UnitZ());
    reference.p = random_vector(rng, 2.0);
    const Eigen::Matrix3d tilt = about(0.1, Eigen::Vector3d(1.0, 0.3, 0.0));
    RigidTransform last;
    last.R = reference.R * about(angle(rng), Eigen::Vector3d::UnitZ()) * tilt;
    last.p = random_vector(rng, 5.0);
    RigidTransform T_GB;
    const Eigen::Matrix3d new_tilt = about(0.12, Eigen::Vector3d(1.0, 0.25, 0.0));
    T_GB.R = about(angle(rng), Eigen::Vector3d::UnitZ()) * new_tilt;
    T_GB.p = random_vector(rng, 3.0);

    const RigidTransform continued = continued_reference(reference, last, T_GB);
    const RigidTransform first = compose(continued, T_GB);
    EXPECT_LT((first.p - last.p).norm(), 1e-9);
    // Heading about the old world's vertical as before; the tilt is the new start's.
    const Eigen::Matrix3d in_world_before = reference.R.transpose() * last.R;
    const Eigen::Matrix3d in_world_after = reference.R.transpose() * first.R;
    EXPECT_NEAR(std::remainder(heading(in_world_after) - heading(in_world_before), 2 * M_PI), 0.0,
                1e-9);
    EXPECT_NEAR(std::acos(std::clamp(in_world_after(2, 2), -1.0, 1.0)),
                std::acos(std::clamp(new_tilt(2, 2), -1.0, 1.0)), 1e-9);
    // A step of the new start moves the odometry by the same step in body axes.
    RigidTransform step;
    step.R = about(0.3, Eigen::Vector3d(0.2, 0.1, 1.0));
    step.p = Eigen::Vector3d(0.5, -0.1, 0.02);
    const RigidTransform moved = compose(continued, compose(T_GB, step));
    const RigidTransform seen = compose(inverse(first), moved);
    EXPECT_LT(angle_between(seen.R, step.R), 1e-9);
    EXPECT_LT((seen.p - step.p).norm(), 1e-9);
  }
}

TEST(OdometryOutput, ImuAtBodyOriginPassesTwistAndOnlyReordersCovariance) {
  std::mt19937 rng(2);
  const Eigen::Vector3d v = random_vector(rng, 1.0), w = random_vector(rng, 0.5);
  const auto P = random_covariance(rng);
  // IMU, body, world and odometry axes all aligned: only the block order changes.
  RigidTransform reference;
  bool anchored = false;
  BodyOdometry odometry;
  ASSERT_TRUE(body_odometry(imu_state(Eigen::Matrix3d::Identity(), random_vector(rng, 1.0), v, w),
                            P, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), reference,
                            anchored, odometry));
  EXPECT_EQ(odometry.linear, v);
  EXPECT_EQ(odometry.angular, w);
  // Estimator order: orientation, position, velocity, rate. Message order: position first.
  const int from[4] = {3, 0, 6, 9};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const Eigen::Matrix3d got = odometry.covariance.block<3, 3>(3 * r, 3 * c);
      const Eigen::Matrix3d expected = P.block<3, 3>(from[r], from[c]);
      EXPECT_TRUE(got.isApprox(expected, 1e-14)) << "block " << r << ", " << c;
    }
  }

  nav_msgs::msg::Odometry msg;
  fill_odometry(odometry, msg);
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 6; ++c) {
      EXPECT_EQ(msg.pose.covariance[static_cast<std::size_t>(6 * r + c)],
                odometry.covariance(r, c));
      EXPECT_EQ(msg.twist.covariance[static_cast<std::size_t>(6 * r + c)],
                odometry.covariance(6 + r, 6 + c));
    }
  }
  EXPECT_EQ(msg.twist.twist.linear.x, v.x());
  EXPECT_EQ(msg.twist.twist.angular.z, w.z());
}

/// The message's quantities as functions of the estimator's state: body position and rotation
/// in the odometry frame, linear and angular twist in body axes.
Eigen::Matrix<double, 12, 1> message_values(const Eigen::Matrix<double, 13, 1>& x,
                                            const Eigen::Matrix3d& A, const Eigen::Vector3d& t,
                                            const RigidTransform& anchored_reference,
                                            const Eigen::Matrix3d& R_OB_at) {
  RigidTransform reference = anchored_reference;
  bool anchored = true;
  BodyOdometry odometry;
  EXPECT_TRUE(body_odometry(x, Eigen::Matrix<double, 12, 12>::Identity(), A, t, reference, anchored,
                            odometry));
  Eigen::Matrix<double, 12, 1> values;
  // Rotation as a left error about the odometry axes (the pose covariance's rotation part).
  values << odometry.T_OB.p, zorvex_vio::so3_log(odometry.T_OB.R * R_OB_at.transpose()),
      odometry.linear, odometry.angular;
  return values;
}

/// The estimator's state moved by an error vector in its own convention: left error of the JPL
/// q_GtoI (IMU axes), position in G, velocity and rate in IMU axes.
Eigen::Matrix<double, 13, 1> perturbed(Eigen::Matrix<double, 13, 1> x,
                                       const Eigen::Matrix<double, 12, 1>& error) {
  x.head<4>() = zorvex_vio::quat_small_angle_update(x.head<4>(), error.head<3>());
  x.segment<9>(4) += error.tail<9>();
  return x;
}

TEST(OdometryOutput, PoseCovarianceInOdometryAxesTwistCovarianceInBodyAxes) {
  // The covariance must be the estimator's, carried through the derivative of the published
  // values: any block left in world, IMU or transposed axes shows here. A mount with no lever
  // arm keeps the map linear to first order (the lever arm's small share is not carried).
  std::mt19937 rng(7);
  for (int trial = 0; trial < 10; ++trial) {
    const Eigen::Matrix3d A = random_rotation(rng);
    // Anchored at a first pose with a rotation-vector orientation: the odometry frame is
    // rotated and shifted against the estimator's world.
    RigidTransform reference = reference_from_rotation_vector(random_rotation(rng), A);
    bool anchored = false;
    BodyOdometry first;
    ASSERT_TRUE(body_odometry(imu_state(random_rotation(rng), random_vector(rng, 2.0),
                                        Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()),
                              random_covariance(rng), A, Eigen::Vector3d::Zero(), reference,
                              anchored, first));
    ASSERT_FALSE(reference.R.isApprox(Eigen::Matrix3d::Identity(), 1e-3));

    const auto x = imu_state(random_rotation(rng), random_vector(rng, 2.0), random_vector(rng, 1.0),
                             random_vector(rng, 0.5));
    const auto P = random_covariance(rng);
    BodyOdometry odometry;
    RigidTransform unchanged = reference;
    ASSERT_TRUE(body_odometry(x, P, A, Eigen::Vector3d::Zero(), unchanged, anchored, odometry));

    Eigen::Matrix<double, 12, 12> J;
    const double h = 1e-6;
    for (int k = 0; k < 12; ++k) {
      Eigen::Matrix<double, 12, 1> e = Eigen::Matrix<double, 12, 1>::Zero();
      e(k) = h;
      J.col(k) =
          (message_values(perturbed(x, e), A, Eigen::Vector3d::Zero(), reference, odometry.T_OB.R) -
           message_values(perturbed(x, -e), A, Eigen::Vector3d::Zero(), reference,
                          odometry.T_OB.R)) /
          (2.0 * h);
    }
    const Eigen::Matrix<double, 12, 12> expected = J * P * J.transpose();
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        const Eigen::Matrix3d got = odometry.covariance.block<3, 3>(3 * r, 3 * c);
        const Eigen::Matrix3d want = expected.block<3, 3>(3 * r, 3 * c);
        EXPECT_LT((got - want).norm(), 1e-7 * (1.0 + want.norm()))
            << "block " << r << ", " << c << " (position, rotation, linear, angular)";
      }
    }
  }
}

TEST(OdometryOutput, PureRotationAboutBodyOriginHasNoLinearTwist) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 20; ++trial) {
    const Eigen::Matrix3d A = random_rotation(rng);  // base <- IMU
    const Eigen::Vector3d t(0.3, -0.2, 0.1);         // IMU origin in the body frame
    const Eigen::Vector3d w_B = random_vector(rng, 1.0);
    // The body turns about its own origin: the IMU, at t, moves with w_B x t.
    const Eigen::Vector3d v_I = A.transpose() * w_B.cross(t);
    const Eigen::Vector3d w_I = A.transpose() * w_B;
    const auto x = imu_state(random_rotation(rng), Eigen::Vector3d::Zero(), v_I, w_I);
    const auto P = random_covariance(rng);
    RigidTransform reference;
    bool anchored = false;
    BodyOdometry odometry;
    ASSERT_TRUE(body_odometry(x, P, A, t, reference, anchored, odometry));
    EXPECT_LT(odometry.linear.norm(), 1e-12);
    EXPECT_LT((odometry.angular - w_B).norm(), 1e-12);
    // The lever arm does not enter the covariance.
    RigidTransform reference_at_origin;
    bool anchored_at_origin = false;
    BodyOdometry at_origin;
    ASSERT_TRUE(body_odometry(x, P, A, Eigen::Vector3d::Zero(), reference_at_origin,
                              anchored_at_origin, at_origin));
    EXPECT_EQ(odometry.covariance, at_origin.covariance);
    const Eigen::Matrix3d velocity = odometry.covariance.block<3, 3>(6, 6);
    const Eigen::Matrix3d expected = A * P.block<3, 3>(6, 6) * A.transpose();
    EXPECT_TRUE(velocity.isApprox(expected, 1e-12));
  }
}

TEST(OdometryOutput, RotationVectorQuaternions) {
  const Eigen::Matrix3d R =
      Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, -2, 0.5).normalized()).toRotationMatrix();
  const Eigen::Quaterniond q(R);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    double x, y, z, w;
    Eigen::Matrix3d expected;
  };
  const std::vector<Case> cases = {
      {"unit", q.x(), q.y(), q.z(), q.w(), R},
      {"scaled by 3", 3 * q.x(), 3 * q.y(), 3 * q.z(), 3 * q.w(), R},
      {"negated", -q.x(), -q.y(), -q.z(), -q.w(), R},
      {"zero length", 0, 0, 0, 0, Eigen::Matrix3d::Identity()},
      {"not a number", nan, 0, 0, 1, Eigen::Matrix3d::Identity()},
      {"infinite", 0, std::numeric_limits<double>::infinity(), 0, 1, Eigen::Matrix3d::Identity()},
  };
  for (const Case& c : cases) {
    const Eigen::Matrix3d got = hamilton_rotation(c.x, c.y, c.z, c.w);
    ASSERT_TRUE(got.allFinite()) << c.name;
    EXPECT_TRUE(got.isApprox(c.expected, 1e-12)) << c.name;
  }
  // A zero-length sample before initialization leaves a usable reference, and the first
  // odometry after it has no NaN.
  RigidTransform reference =
      reference_from_rotation_vector(hamilton_rotation(0, 0, 0, 0), Eigen::Matrix3d::Identity());
  bool anchored = false;
  BodyOdometry odometry;
  ASSERT_TRUE(body_odometry(
      imu_state(R, Eigen::Vector3d(1, 2, 3), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()),
      Eigen::Matrix<double, 12, 12>::Identity(), Eigen::Matrix3d::Identity(),
      Eigen::Vector3d::Zero(), reference, anchored, odometry));
  nav_msgs::msg::Odometry msg;
  fill_odometry(odometry, msg);
  const auto& o = msg.pose.pose.orientation;
  EXPECT_TRUE(std::isfinite(o.x + o.y + o.z + o.w));
  EXPECT_NEAR(o.w, 1.0, 1e-12);
}

TEST(OdometryOutput, NonFinitePredictionIsRefusedAndChangesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Eigen::Matrix<double, 13, 1> good;
  good << 0, 0, 0, 1, 1, 2, 3, 0.1, 0, 0, 0, 0, 0.2;
  for (int k = 0; k < 13 + 1; ++k) {
    Eigen::Matrix<double, 13, 1> x = good;
    Eigen::Matrix<double, 12, 12> P = Eigen::Matrix<double, 12, 12>::Identity();
    if (k < 13) {
      x(k) = nan;
    } else {
      P(4, 7) = nan;
    }
    RigidTransform reference;
    reference.R = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    const RigidTransform before = reference;
    bool anchored = false;
    BodyOdometry odometry;
    EXPECT_FALSE(body_odometry(x, P, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(),
                               reference, anchored, odometry))
        << "element " << k;
    EXPECT_FALSE(anchored);
    EXPECT_EQ(reference.R, before.R);
  }
  // A zero quaternion from the estimator is no orientation either.
  Eigen::Matrix<double, 13, 1> zero_q = good;
  zero_q.head<4>().setZero();
  RigidTransform reference;
  bool anchored = false;
  BodyOdometry odometry;
  EXPECT_FALSE(body_odometry(zero_q, Eigen::Matrix<double, 12, 12>::Identity(),
                             Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), reference,
                             anchored, odometry));
}

TEST(OdometryOutput, Tf2ConversionRoundTrip) {
  std::mt19937 rng(4);
  RigidTransform t;
  t.R = random_rotation(rng);
  t.p = random_vector(rng, 2.0);
  const RigidTransform back = from_tf2(to_tf2(t));
  EXPECT_TRUE(back.R.isApprox(t.R, 1e-12));
  EXPECT_TRUE(back.p.isApprox(t.p, 1e-12));
  // tf2 composes like the odometry math: (a * b) x = a (b x).
  RigidTransform u;
  u.R = random_rotation(rng);
  u.p = random_vector(rng, 2.0);
  const RigidTransform composed = from_tf2(to_tf2(t) * to_tf2(u));
  EXPECT_TRUE(composed.R.isApprox(compose(t, u).R, 1e-12));
  EXPECT_TRUE(composed.p.isApprox(compose(t, u).p, 1e-12));
}

TEST(MeasurementInputs, ImuSampleTimeIsTheTruncatedMean) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t accel, gyro, expected;
  };
  const std::vector<Case> cases = {
      {1000000001, 1000000002, 1000000001},
      {1000000002, 1000000001, 1000000001},
      {1000000003, 1000000001, 1000000002},
      {7, 7, 7},
      {-3, -4, -3},  // toward zero
      {-1, 2, 0},
      {kMax, kMax, kMax},
      {kMax, kMax - 1, kMax - 1},
      {kMin, kMin, kMin},
      {kMin, kMax, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(imu_sample_time_ns(c.accel, c.gyro), c.expected) << c.accel << " " << c.gyro;
  }
}

TEST(MeasurementInputs, DisparityLookup) {
  // D(row, column) = 1000 * row + column + 1: every read names its pixel.
  cv::Mat D(400, 640, CV_32F);
  for (int r = 0; r < D.rows; ++r) {
    for (int c = 0; c < D.cols; ++c)
      D.at<float>(r, c) = static_cast<float>(1000 * r + c + 1);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, y, expected;
  };
  const std::vector<Case> cases = {
      {12.7f, 3.2f, 3013.f},         // row 3, column 12
      {0.f, 0.f, 1.f},               //
      {-0.5f, -0.4f, 1.f},           // truncated toward zero: still pixel (0, 0)
      {639.99f, 399.99f, 399640.f},  // last pixel
      {640.f, 10.f, 0.f},            // right of the image
      {10.f, 400.f, 0.f},            // below
      {-1.f, 10.f, 0.f},             // left
      {3e9f, 10.f, 0.f},             // beyond int's range
      {nan, 10.f, 0.f},              //
      {10.f, -std::numeric_limits<float>::infinity(), 0.f},
  };
  for (const Case& c : cases)
    EXPECT_EQ(disparity_at(D, c.x, c.y), c.expected) << c.x << ", " << c.y;

  // A depth image smaller than the image the features live in: no read outside it.
  const cv::Mat small = D(cv::Rect(0, 0, 320, 200)).clone();
  EXPECT_EQ(disparity_at(small, 400.f, 100.f), 0.f);
  EXPECT_EQ(disparity_at(small, 100.f, 300.f), 0.f);
  EXPECT_EQ(disparity_at(small, 319.5f, 199.5f), 199320.f);
  EXPECT_EQ(disparity_at(cv::Mat(), 1.f, 1.f), 0.f);
}

TEST(MeasurementInputs, DisparityMapFromDepth) {
  // fx * B * 1000 = 450 px * 0.075 m * 1000 mm/m.
  const double s = 450.0 * 0.075 * 1000.0;
  cv::Mat depth(2, 3, CV_16UC1);
  depth.at<std::uint16_t>(0, 0) = 0;  // no depth
  depth.at<std::uint16_t>(0, 1) = 1000;
  depth.at<std::uint16_t>(0, 2) = 3375;
  depth.at<std::uint16_t>(1, 0) = 65535;
  depth.at<std::uint16_t>(1, 1) = 1;
  depth.at<std::uint16_t>(1, 2) = 0;
  const cv::Mat D = disparity_map(depth, s);
  ASSERT_EQ(D.type(), CV_32FC1);
  EXPECT_EQ(D.at<float>(0, 0), 0.f);
  EXPECT_FLOAT_EQ(D.at<float>(0, 1), 33.75f);
  EXPECT_FLOAT_EQ(D.at<float>(0, 2), 10.f);
  EXPECT_FLOAT_EQ(D.at<float>(1, 0), static_cast<float>(s / 65535.0));
  EXPECT_FLOAT_EQ(D.at<float>(1, 1), static_cast<float>(s));
  EXPECT_EQ(D.at<float>(1, 2), 0.f);
}

}  // namespace
