#ifndef ZORVEX_PERCEPTION_ODOMETRY_OUTPUT_HPP
#define ZORVEX_PERCEPTION_ODOMETRY_OUTPUT_HPP

#include <Eigen/Core>

#include "nav_msgs/msg/odometry.hpp"
#include "tf2/LinearMath/Transform.h"

namespace zorvex_perception {

/// Rigid transform T = (R, p): a point x is mapped to R x + p. Written T_AB it maps
/// B-coordinates into A-coordinates (R is B's axes in A, p is B's origin in A).
struct RigidTransform {
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
  Eigen::Vector3d p = Eigen::Vector3d::Zero();
};

/// a ∘ b = (Ra Rb, Ra pb + pa).
RigidTransform compose(const RigidTransform& a, const RigidTransform& b);
/// (R, p)^-1 = (R^T, -R^T p).
RigidTransform inverse(const RigidTransform& t);

RigidTransform from_tf2(const tf2::Transform& t);
tf2::Transform to_tf2(const RigidTransform& t);

/// Rotation matrix of a Hamilton quaternion (x, y, z, w), computed with the scale
/// 2 / (x² + y² + z² + w²) so that a quaternion of any non-zero length gives a rotation. A
/// quaternion of zero length or with a non-finite component has no rotation: identity.
Eigen::Matrix3d hamilton_rotation(double x, double y, double z, double w);

/// Odometry reference before the estimator is initialized: the body orientation in the
/// rotation vector's reference frame, R_rv A^T, with zero translation. R_rv maps IMU axes into
/// that reference frame, A maps IMU axes into body axes (base <- IMU).
RigidTransform reference_from_rotation_vector(const Eigen::Matrix3d& R_rv,
                                              const Eigen::Matrix3d& A);

/// Body motion of one IMU sample in the odometry frame.
struct BodyOdometry {
  /// Body pose in the odometry frame (odom <- body).
  RigidTransform T_OB;
  /// Velocity of the body origin and angular rate of the body, both in body axes (m/s, rad/s).
  Eigen::Vector3d linear = Eigen::Vector3d::Zero();
  Eigen::Vector3d angular = Eigen::Vector3d::Zero();
  /// Blocks (position, orientation, linear velocity, angular velocity), 3 x 3 each: the first
  /// two in odometry-frame axes, the last two in body axes.
  Eigen::Matrix<double, 12, 12> covariance = Eigen::Matrix<double, 12, 12>::Zero();
};

/// Odometry of one propagated IMU state.
///
/// `x` = (q_GtoI JPL (x, y, z, w), p_IinG, v in IMU axes, ω in IMU axes) and `P` (blocks:
/// orientation error, position, IMU-frame velocity, angular velocity) as the estimator's fast
/// propagation returns them; A, t = base <- IMU (a point x_I is A x_I + t in the body frame).
///
/// The IMU pose in the estimator's world G is T_GI = (R_ItoG, p_IinG) with R_ItoG the Hamilton
/// matrix of q_GtoI's four values (the transpose of its JPL matrix); the body pose is
/// T_GB = T_GI ∘ (A, t)^-1. When `anchored` is false, `reference` (then the rotation-vector
/// orientation of the body) is anchored once, reference := reference ∘ T_GB^-1, and `anchored`
/// is set: the odometry starts at the origin with that orientation and afterwards follows the
/// estimator relative to its first pose. T_OB = reference ∘ T_GB.
/// Twist: A v + t × (A ω) (velocity of the body origin: the IMU's velocity plus the lever-arm
/// term) and A ω. Covariance, as nav_msgs/Odometry defines it: J P J^T with J's 3 x 3 block
/// rows [0 R_OG 0 0], [R_OI 0 0 0], [0 0 A 0], [0 0 0 A] (R_OG = reference.R after anchoring,
/// R_OI = R_OG R_ItoG): position first; the pose blocks (position, rotation about x, y, z) in
/// the odometry frame's axes, the twist blocks in body axes. The lever arm's share is left out.
///
/// Returns false, changing nothing, when an input is not finite (no NaN leaves as odometry).
bool body_odometry(const Eigen::Matrix<double, 13, 1>& x, const Eigen::Matrix<double, 12, 12>& P,
                   const Eigen::Matrix3d& A, const Eigen::Vector3d& t, RigidTransform& reference,
                   bool& anchored, BodyOdometry& out);

/// Body pose T_GB in the estimator's world G of `x` (as for `body_odometry`), with A, t =
/// base <- IMU.
RigidTransform body_pose_in_world(const Eigen::Matrix<double, 13, 1>& x, const Eigen::Matrix3d& A,
                                  const Eigen::Vector3d& t);

/// Reference after the estimator started again, in a new world frame G' (z up, gravity
/// aligned like G, but with its own heading and origin): placed so that the new start's body
/// pose T_G'B continues the last published pose `last_T_OB`: the same position, and the same
/// heading of the body's x axis about the world's vertical, while its tilt is the one the new
/// start measured against gravity. `reference` is the reference used so far (odom <- G); the
/// result is odom <- G'. What the body did while no odometry was published is not known: the
/// odometry continues from where it stopped.
RigidTransform continued_reference(const RigidTransform& reference, const RigidTransform& last_T_OB,
                                   const RigidTransform& T_GB);

/// Fills pose, twist and both covariances (row-major 6 x 6: position then rotation about
/// x, y, z; linear then angular velocity) of `msg`; the header and child frame are the
/// caller's. The orientation is the unit quaternion of T_OB's rotation.
void fill_odometry(const BodyOdometry& odometry, nav_msgs::msg::Odometry& msg);

}  // namespace zorvex_perception

#endif  // ZORVEX_PERCEPTION_ODOMETRY_OUTPUT_HPP
