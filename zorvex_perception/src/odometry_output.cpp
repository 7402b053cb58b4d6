#include "zorvex_perception/odometry_output.hpp"

#include <cmath>

#include <Eigen/Geometry>

namespace zorvex_perception {

RigidTransform compose(const RigidTransform& a, const RigidTransform& b) {
  RigidTransform c;
  c.R = a.R * b.R;
  c.p = a.R * b.p + a.p;
  return c;
}

RigidTransform inverse(const RigidTransform& t) {
  RigidTransform i;
  i.R = t.R.transpose();
  i.p = -(i.R * t.p);
  return i;
}

RigidTransform from_tf2(const tf2::Transform& t) {
  RigidTransform r;
  const tf2::Matrix3x3& b = t.getBasis();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      r.R(i, j) = b[i][j];
  }
  r.p = Eigen::Vector3d(t.getOrigin().x(), t.getOrigin().y(), t.getOrigin().z());
  return r;
}

tf2::Transform to_tf2(const RigidTransform& t) {
  const Eigen::Matrix3d& R = t.R;
  return tf2::Transform(tf2::Matrix3x3(R(0, 0), R(0, 1), R(0, 2), R(1, 0), R(1, 1), R(1, 2),
                                       R(2, 0), R(2, 1), R(2, 2)),
                        tf2::Vector3(t.p.x(), t.p.y(), t.p.z()));
}

Eigen::Matrix3d hamilton_rotation(double x, double y, double z, double w) {
  const double n = x * x + y * y + z * z + w * w;
  // A zero-length (or broken) rotation vector carries no orientation; dividing by its norm
  // would turn the whole odometry reference into NaN.
  if (!std::isfinite(n) || !(n > 0.0)) return Eigen::Matrix3d::Identity();
  const double s = 2.0 / n;
  const double xs = x * s, ys = y * s, zs = z * s;
  const double wx = w * xs, wy = w * ys, wz = w * zs;
  const double xx = x * xs, xy = x * ys, xz = x * zs;
  const double yy = y * ys, yz = y * zs, zz = z * zs;
  Eigen::Matrix3d R;
  R << 1.0 - (yy + zz), xy - wz, xz + wy,  //
      xy + wz, 1.0 - (xx + zz), yz - wx,   //
      xz - wy, yz + wx, 1.0 - (xx + yy);
  return R;
}

RigidTransform reference_from_rotation_vector(const Eigen::Matrix3d& R_rv,
                                              const Eigen::Matrix3d& A) {
  RigidTransform reference;
  reference.R = R_rv * A.transpose();
  return reference;
}

RigidTransform body_pose_in_world(const Eigen::Matrix<double, 13, 1>& x, const Eigen::Matrix3d& A,
                                  const Eigen::Vector3d& t) {
  // q_GtoI is JPL; read as Hamilton (w, x, y, z) its matrix is R_ItoG (IMU -> world G).
  const Eigen::Quaterniond q(x(3), x(0), x(1), x(2));
  RigidTransform T_GI;
  T_GI.R = q.normalized().toRotationMatrix();
  T_GI.p = x.segment<3>(4);
  RigidTransform T_BI;
  T_BI.R = A;
  T_BI.p = t;
  return compose(T_GI, inverse(T_BI));
}

namespace {

/// Heading (rad) of a body's x axis about the world's z axis; a body whose x axis points
/// (nearly) straight up or down is headed by its z axis instead.
double heading(const Eigen::Matrix3d& R_GB) {
  const Eigen::Vector3d axis = R_GB.col(0).head<2>().norm() > 0.1 ? R_GB.col(0) : R_GB.col(2);
  return std::atan2(axis.y(), axis.x());
}

}  // namespace

RigidTransform continued_reference(const RigidTransform& reference, const RigidTransform& last_T_OB,
                                   const RigidTransform& T_GB) {
  // The last pose in the old world G, and the yaw about G's vertical that turns the new start's
  // heading into it (both worlds are z-up).
  const Eigen::Matrix3d R_GB_last = reference.R.transpose() * last_T_OB.R;
  const double yaw = heading(R_GB_last) - heading(T_GB.R);
  RigidTransform continued;
  continued.R = reference.R * Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  continued.p = last_T_OB.p - continued.R * T_GB.p;
  return continued;
}

bool body_odometry(const Eigen::Matrix<double, 13, 1>& x, const Eigen::Matrix<double, 12, 12>& P,
                   const Eigen::Matrix3d& A, const Eigen::Vector3d& t, RigidTransform& reference,
                   bool& anchored, BodyOdometry& out) {
  if (!x.allFinite() || !P.allFinite() || !A.allFinite() || !t.allFinite() ||
      !reference.R.allFinite() || !reference.p.allFinite()) {
    return false;
  }
  if (!(x.head<4>().norm() > 0.0)) return false;
  const RigidTransform T_GB = body_pose_in_world(x, A, t);
  const Eigen::Matrix3d R_ItoG = T_GB.R * A;

  if (!anchored) {
    reference = compose(reference, inverse(T_GB));
    anchored = true;
  }
  out.T_OB = compose(reference, T_GB);

  const Eigen::Vector3d v_I = x.segment<3>(7);
  const Eigen::Vector3d w_I = x.segment<3>(10);
  out.angular = A * w_I;
  // Velocity of the body origin: the IMU moves with A v; the body origin sits at -t from it,
  // so it moves with A v + ω × (-t) = A v + t × ω.
  out.linear = A * v_I + t.cross(out.angular);

  // First-order map from the estimator's errors (orientation: left error of q_GtoI, in IMU
  // axes; position in G; velocity and rate in IMU axes) to the message's: the pose in the
  // odometry frame's axes (header.frame_id), the twist in body axes (child_frame_id). With
  // R_ItoG' = R_ItoG Exp(dθ), R_OB' = Exp(R_OI dθ) R_OB: the rotation error about the odometry
  // axes is R_OI dθ, R_OI = R_OG R_ItoG. The lever arm's small share is left out.
  const Eigen::Matrix3d R_OI = reference.R * R_ItoG;
  Eigen::Matrix<double, 12, 12> J = Eigen::Matrix<double, 12, 12>::Zero();
  J.block<3, 3>(0, 3) = reference.R;  // position (message order first) <- position in G
  J.block<3, 3>(3, 0) = R_OI;         // orientation <- orientation error in IMU axes
  J.block<3, 3>(6, 6) = A;
  J.block<3, 3>(9, 9) = A;
  out.covariance = J * P * J.transpose();
  return true;
}

void fill_odometry(const BodyOdometry& odometry, nav_msgs::msg::Odometry& msg) {
  msg.pose.pose.position.x = odometry.T_OB.p.x();
  msg.pose.pose.position.y = odometry.T_OB.p.y();
  msg.pose.pose.position.z = odometry.T_OB.p.z();
  // Eigen's matrix-to-quaternion is the trace-based conversion (largest diagonal otherwise).
  const Eigen::Quaterniond q = Eigen::Quaterniond(odometry.T_OB.R).normalized();
  msg.pose.pose.orientation.x = q.x();
  msg.pose.pose.orientation.y = q.y();
  msg.pose.pose.orientation.z = q.z();
  msg.pose.pose.orientation.w = q.w();
  msg.twist.twist.linear.x = odometry.linear.x();
  msg.twist.twist.linear.y = odometry.linear.y();
  msg.twist.twist.linear.z = odometry.linear.z();
  msg.twist.twist.angular.x = odometry.angular.x();
  msg.twist.twist.angular.y = odometry.angular.y();
  msg.twist.twist.angular.z = odometry.angular.z();
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 6; ++c) {
      msg.pose.covariance[static_cast<std::size_t>(6 * r + c)] = odometry.covariance(r, c);
      msg.twist.covariance[static_cast<std::size_t>(6 * r + c)] = odometry.covariance(6 + r, 6 + c);
    }
  }
}

}  // namespace zorvex_perception
