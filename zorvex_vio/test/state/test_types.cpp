/*
 * Checks how the state's variable types keep their parts consistent, mainly on the IMU, whose
 * 16-entry estimate is shared out among nested sub-variables. The tests set an index, estimate or
 * correction on the composite and read it back through the parts, whose positions differ between
 * the estimate (quaternion, 4 entries) and the error (3 entries). They also check that the first
 * estimate stays apart from the current one, that a duplicate shares no parts with its source, and
 * that sub-variables are looked up by object.
 */
#include <gtest/gtest.h>

#include "zorvex_vio/state/imu.hpp"
#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {
namespace {

// Each entry after the quaternion has its own value, for example x(7) = 0.7 at offset 0, so
// swapped blocks are noticed. Different offsets give clearly different vectors.
Eigen::Matrix<double, 16, 1> sample_imu_vector(double offset) {
  Eigen::Matrix<double, 16, 1> x;
  x.head<4>() = quat_normalize(Eigen::Vector4d(0.1 + offset, -0.2, 0.3, 0.9));
  for (int i = 4; i < 16; ++i)
    x(i) = offset + 0.1 * i;
  return x;
}

TEST(Types, ImuCovarianceIndexPropagatesToSubvariables) {
  IMU imu;
  EXPECT_EQ(imu.covariance_index(), -1);
  imu.set_covariance_index(0);
  EXPECT_EQ(imu.orientation()->covariance_index(), 0);
  EXPECT_EQ(imu.position()->covariance_index(), 3);
  EXPECT_EQ(imu.velocity()->covariance_index(), 6);
  EXPECT_EQ(imu.gyro_bias()->covariance_index(), 9);
  EXPECT_EQ(imu.accel_bias()->covariance_index(), 12);
  // Leaving the covariance must reach every part as -1. Adding the usual offsets would give the
  // position 2, which looks like a valid row.
  imu.set_covariance_index(-1);
  for (const std::shared_ptr<Type>& v : std::initializer_list<std::shared_ptr<Type>>{
           imu.pose(), imu.orientation(), imu.position(), imu.velocity(), imu.gyro_bias(),
           imu.accel_bias()}) {
    EXPECT_EQ(v->covariance_index(), -1);
  }

  PoseJPL pose;
  pose.set_covariance_index(21);
  EXPECT_EQ(pose.orientation()->covariance_index(), 21);
  EXPECT_EQ(pose.position()->covariance_index(), 24);
}

TEST(Types, ZeroCorrectionChangesNothing) {
  IMU imu;
  imu.set_estimate(sample_imu_vector(0.0));
  const Eigen::MatrixXd before = imu.estimate();
  imu.apply_correction(Eigen::VectorXd::Zero(15));
  // A tolerance, because the quaternion is recomputed even for a zero angle; the plain vector
  // below is compared exactly.
  EXPECT_TRUE(imu.estimate().isApprox(before, 1e-15));

  Vec v(4);
  v.set_estimate(Eigen::Vector4d(1, 2, 3, 4));
  v.apply_correction(Eigen::VectorXd::Zero(4));
  EXPECT_TRUE(v.estimate() == Eigen::MatrixXd(Eigen::Vector4d(1, 2, 3, 4)));
}

TEST(Types, CorrectionsFollowTheErrorLayoutAndKeepFirstEstimate) {
  IMU imu;
  const Eigen::Matrix<double, 16, 1> x = sample_imu_vector(0.0);
  imu.set_estimate(x);
  imu.set_first_estimate(x);
  // Fifteen distinct corrections, 0.001 to 0.015. Behind the orientation, the error index is one
  // less than the estimate index: position is at 3 in dx but at 4 in x.
  Eigen::VectorXd dx(15);
  for (int i = 0; i < 15; ++i)
    dx(i) = 1e-3 * (i + 1);
  imu.apply_correction(dx);

  EXPECT_TRUE(imu.quat().isApprox(quat_small_angle_update(x.head<4>(), dx.head<3>()), 1e-15));
  EXPECT_TRUE(imu.pos().isApprox(x.segment<3>(4) + dx.segment<3>(3)));
  EXPECT_TRUE(imu.vel().isApprox(x.segment<3>(7) + dx.segment<3>(6)));
  EXPECT_TRUE(imu.bias_g().isApprox(x.segment<3>(10) + dx.segment<3>(9)));
  EXPECT_TRUE(imu.bias_a().isApprox(x.segment<3>(13) + dx.segment<3>(12)));
  // The composite's own vector and its sub-variables stay consistent.
  EXPECT_TRUE(imu.estimate().block(0, 0, 7, 1).isApprox(imu.pose()->estimate()));
  EXPECT_TRUE(imu.rotation().isApprox(quat_to_rotation(imu.quat())));
  EXPECT_TRUE(imu.first_estimate() == Eigen::MatrixXd(x));
}

TEST(Types, QuaternionCorrectionResignsNegativeScalar) {
  JPLQuat q;
  // A unit quaternion with a negative scalar part. The correction of 0.01 is far too small to turn
  // -0.8 positive, so the whole quaternion must be negated, which leaves the rotation the same.
  q.set_estimate(Eigen::Vector4d(0.0, 0.0, 0.6, -0.8));
  q.apply_correction(Eigen::Vector3d(0.01, 0.0, 0.0));
  EXPECT_GE(q.quat()(3), 0.0);
}

TEST(Types, SetEstimateReachesSubvariablesAndRotationCache) {
  IMU imu;
  const Eigen::Matrix<double, 16, 1> x = sample_imu_vector(1.0);
  imu.set_estimate(x);
  EXPECT_TRUE(imu.velocity()->estimate() == Eigen::MatrixXd(x.segment<3>(7)));
  EXPECT_TRUE(imu.orientation()->rotation() == quat_to_rotation(x.head<4>()));
  // The first estimate is untouched and still the identity orientation.
  EXPECT_TRUE(imu.rotation_fej() == Eigen::Matrix3d::Identity());
}

TEST(Types, DuplicateIsADeepCopyOutsideTheCovariance) {
  auto imu = std::make_shared<IMU>();
  imu->set_estimate(sample_imu_vector(0.0));
  // The two estimates differ, so a copy that filled both from one source would fail.
  imu->set_first_estimate(sample_imu_vector(2.0));
  imu->set_covariance_index(0);

  auto copy = std::dynamic_pointer_cast<IMU>(imu->duplicate());
  // The cast yields null if the duplicate is not an IMU, so the test has to stop here before using
  // it.
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->estimate() == imu->estimate());
  EXPECT_TRUE(copy->first_estimate() == imu->first_estimate());
  EXPECT_EQ(copy->covariance_index(), -1);
  EXPECT_EQ(copy->velocity()->covariance_index(), -1);
  EXPECT_NE(copy->velocity(), imu->velocity());
  EXPECT_FALSE(copy->find_subvariable(imu->velocity()));
}

TEST(Types, FindSubvariableComparesIdentityNotValue) {
  IMU imu;
  EXPECT_EQ(imu.find_subvariable(imu.pose()), imu.pose());
  EXPECT_EQ(imu.find_subvariable(imu.orientation()), imu.orientation());
  EXPECT_EQ(imu.find_subvariable(imu.position()), imu.position());
  EXPECT_EQ(imu.find_subvariable(imu.accel_bias()), imu.accel_bias());

  // Same size and same value as the velocity, but a different object, so it must not be found.
  auto look_alike = std::make_shared<Vec>(3);
  look_alike->set_estimate(imu.vel());
  EXPECT_FALSE(imu.find_subvariable(look_alike));

  auto vec = std::make_shared<Vec>(3);
  // A plain vector has no parts and does not count as its own sub-variable.
  EXPECT_FALSE(vec->find_subvariable(vec));
}

}  // namespace
}  // namespace zorvex_vio
