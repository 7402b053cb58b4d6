#ifndef ZORVEX_VIO_STATE_QUAT_OPS_HPP
#define ZORVEX_VIO_STATE_QUAT_OPS_HPP

/// @file
/// Quaternion and SO(3) helpers shared by the whole estimator.
///
/// Conventions (every other module relies on them):
/// - Quaternions are JPL and stored as (x, y, z, w): vector part first, scalar last.
/// - q_AtoB describes the rotation from frame A to frame B; its matrix R_AtoB = R(q_AtoB) maps
///   coordinates expressed in A into B: p_B = R_AtoB * p_A.
/// - Composition multiplies on the left: q_AtoC = q_BtoC (x) q_AtoB, and R(q (x) p) = R(q) R(p).
/// - Unit quaternions produced here always have w >= 0, so stored orientations never flip sign.
/// - Orientation errors are left-multiplied small rotation vectors dtheta (radians):
///   q_true = dq (x) q_est with dq ~ (dtheta / 2, 1).
///
/// All routines are allocation-free value functions on fixed-size types, in double precision.

#include <cmath>

#include <Eigen/Core>

namespace zorvex_vio {

/// Skew-symmetric (cross-product) matrix: skew_symmetric(a) * b == a.cross(b).
inline Eigen::Matrix3d skew_symmetric(const Eigen::Vector3d& v) {
  Eigen::Matrix3d s;
  s << 0.0, -v(2), v(1),  //
      v(2), 0.0, -v(0),   //
      -v(1), v(0), 0.0;
  return s;
}

/// Euclidean length of a 3-vector.
inline double vector_norm3(const Eigen::Vector3d& v) {
  return std::sqrt(v(0) * v(0) + v(1) * v(1) + v(2) * v(2));
}

/// Negates q when its scalar part is negative, then scales it to unit length.
inline Eigen::Vector4d quat_normalize(const Eigen::Vector4d& q) {
  const Eigen::Vector4d signed_q = (q(3) < 0.0) ? Eigen::Vector4d(-q) : q;
  return signed_q / signed_q.norm();
}

/// JPL product q (x) p, returned with w >= 0 and unit length.
/// R(quat_product(q, p)) == R(q) * R(p).
inline Eigen::Vector4d quat_product(const Eigen::Vector4d& q, const Eigen::Vector4d& p) {
  Eigen::Vector4d r;
  r(0) = q(3) * p(0) + q(2) * p(1) - q(1) * p(2) + q(0) * p(3);
  r(1) = q(3) * p(1) + q(0) * p(2) - q(2) * p(0) + q(1) * p(3);
  r(2) = q(3) * p(2) + q(1) * p(0) - q(0) * p(1) + q(2) * p(3);
  r(3) = q(3) * p(3) - q(0) * p(0) - q(1) * p(1) - q(2) * p(2);
  // A negative or not-a-number scalar part flips the whole quaternion.
  if (!(r(3) >= 0.0)) r = -r;
  return r / r.norm();
}

/// Inverse rotation of a unit quaternion: (-x, -y, -z, w).
inline Eigen::Vector4d quat_inverse(const Eigen::Vector4d& q) {
  return Eigen::Vector4d(-q(0), -q(1), -q(2), q(3));
}

/// Rotation matrix of a JPL quaternion (not re-normalised):
/// R = (2w^2 - 1) I - 2w [v]x + 2 v v^T. For q_AtoB this is R_AtoB.
inline Eigen::Matrix3d quat_to_rotation(const Eigen::Vector4d& q) {
  const Eigen::Vector3d v = q.head<3>();
  const double w = q(3);
  return (2.0 * w * w - 1.0) * Eigen::Matrix3d::Identity() - 2.0 * w * skew_symmetric(v) +
         2.0 * v * v.transpose();
}

/// Unit JPL quaternion (w >= 0) of a rotation matrix; picks the numerically best of four
/// formulas by the largest of the diagonal entries and the trace.
inline Eigen::Vector4d rotation_to_quat(const Eigen::Matrix3d& R) {
  const double T = R.trace();
  Eigen::Vector4d q;
  if (R(0, 0) >= R(1, 1) && R(0, 0) >= R(2, 2) && T <= R(0, 0)) {
    q(0) = std::sqrt((1.0 + 2.0 * R(0, 0) - T) / 4.0);
    q(1) = (R(0, 1) + R(1, 0)) / (4.0 * q(0));
    q(2) = (R(0, 2) + R(2, 0)) / (4.0 * q(0));
    q(3) = (R(1, 2) - R(2, 1)) / (4.0 * q(0));
  } else if (R(1, 1) >= R(2, 2) && R(1, 1) >= R(0, 0) && T <= R(1, 1)) {
    q(1) = std::sqrt((1.0 + 2.0 * R(1, 1) - T) / 4.0);
    q(0) = (R(0, 1) + R(1, 0)) / (4.0 * q(1));
    q(2) = (R(1, 2) + R(2, 1)) / (4.0 * q(1));
    q(3) = (R(2, 0) - R(0, 2)) / (4.0 * q(1));
  } else if (R(2, 2) >= R(0, 0) && R(2, 2) >= R(1, 1) && T <= R(2, 2)) {
    q(2) = std::sqrt((1.0 + 2.0 * R(2, 2) - T) / 4.0);
    q(0) = (R(0, 2) + R(2, 0)) / (4.0 * q(2));
    q(1) = (R(1, 2) + R(2, 1)) / (4.0 * q(2));
    q(3) = (R(0, 1) - R(1, 0)) / (4.0 * q(2));
  } else {
    q(3) = std::sqrt((1.0 + T) / 4.0);
    q(0) = (R(1, 2) - R(2, 1)) / (4.0 * q(3));
    q(1) = (R(2, 0) - R(0, 2)) / (4.0 * q(3));
    q(2) = (R(0, 1) - R(1, 0)) / (4.0 * q(3));
  }
  if (q(3) < 0.0) q = -q;
  return q / q.norm();
}

/// Applies a left-multiplicative correction: returns dq (x) q with dq = normalised (dtheta/2, 1).
inline Eigen::Vector4d quat_small_angle_update(const Eigen::Vector4d& q,
                                               const Eigen::Vector3d& dtheta) {
  Eigen::Vector4d dq;
  dq << 0.5 * dtheta, 1.0;
  return quat_product(dq / dq.norm(), q);
}

/// Omega(w) = [[-[w]x, w], [-w^T, 0]]; JPL kinematics read dq/dt = 1/2 Omega(w) q, with w the
/// angular rate in the body frame.
inline Eigen::Matrix4d quat_omega(const Eigen::Vector3d& w) {
  Eigen::Matrix4d omega;
  omega.block<3, 3>(0, 0) = -skew_symmetric(w);
  omega.block<3, 1>(0, 3) = w;
  omega.block<1, 3>(3, 0) = -w.transpose();
  omega(3, 3) = 0.0;
  return omega;
}

/// SO(3) exponential of a rotation vector (Rodrigues), exact identity for the zero vector.
inline Eigen::Matrix3d so3_exp(const Eigen::Vector3d& phi) {
  const double theta2 = phi.squaredNorm();
  if (theta2 == 0.0) return Eigen::Matrix3d::Identity();
  const double theta = std::sqrt(theta2);
  const Eigen::Matrix3d S = skew_symmetric(phi);
  double a = 1.0;
  double b = 0.5;
  if (theta >= 1e-7) {
    a = std::sin(theta) / theta;
    b = (1.0 - std::cos(theta)) / theta2;
  }
  return Eigen::Matrix3d::Identity() + a * S + b * S * S;
}

/// SO(3) logarithm: the rotation vector phi with so3_exp(phi) == R, |phi| <= pi.
inline Eigen::Vector3d so3_log(const Eigen::Matrix3d& R) {
  constexpr double kPi = 3.141592653589793;
  const double T = R.trace();
  if (T >= -0.9999999999) {
    double m;
    if (T < 2.9999999) {
      const double theta = std::acos((T - 1.0) / 2.0);
      m = theta / (2.0 * std::sin(theta));
    } else {
      m = 0.5 - (T - 3.0) / 12.0;  // series near the identity
    }
    return m * Eigen::Vector3d(R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1));
  }
  // Rotation angle close to pi: R ~ 2 a a^T - I, read the axis off a well-conditioned column.
  if (std::abs(R(2, 2) + 1.0) <= 1e-5) {
    if (std::abs(R(1, 1) + 1.0) <= 1e-5) {
      return kPi / std::sqrt(2.0 * (1.0 + R(0, 0))) *
             Eigen::Vector3d(1.0 + R(0, 0), R(1, 0), R(2, 0));
    }
    return kPi / std::sqrt(2.0 * (1.0 + R(1, 1))) *
           Eigen::Vector3d(R(0, 1), 1.0 + R(1, 1), R(2, 1));
  }
  return kPi / std::sqrt(2.0 * (1.0 + R(2, 2))) * Eigen::Vector3d(R(0, 2), R(1, 2), 1.0 + R(2, 2));
}

/// Left Jacobian of SO(3); exactly the identity for |phi| < 1e-6.
inline Eigen::Matrix3d so3_left_jacobian(const Eigen::Vector3d& phi) {
  const double theta = vector_norm3(phi);
  if (theta < 1e-6) return Eigen::Matrix3d::Identity();
  const Eigen::Vector3d a = phi / theta;
  const double sin_ratio = std::sin(theta) / theta;
  return sin_ratio * Eigen::Matrix3d::Identity() + (1.0 - sin_ratio) * a * a.transpose() +
         ((1.0 - std::cos(theta)) / theta) * skew_symmetric(a);
}

/// Right Jacobian of SO(3): Jr(phi) = Jl(-phi).
inline Eigen::Matrix3d so3_right_jacobian(const Eigen::Vector3d& phi) {
  return so3_left_jacobian(-phi);
}

/// 3x3 triangular matrix from its six free entries, filled column by column.
/// upper == false: lower-triangular, columns (r0 r1 r2), (0 r3 r4), (0 0 r5).
/// upper == true:  upper-triangular, columns (r0 0 0), (r1 r2 0), (r3 r4 r5).
inline Eigen::Matrix3d triangular_from_params(bool upper, const Eigen::Matrix<double, 6, 1>& r) {
  Eigen::Matrix3d m = Eigen::Matrix3d::Zero();
  if (upper) {
    m(0, 0) = r(0);
    m(0, 1) = r(1);
    m(1, 1) = r(2);
    m(0, 2) = r(3);
    m(1, 2) = r(4);
    m(2, 2) = r(5);
  } else {
    m(0, 0) = r(0);
    m(1, 0) = r(1);
    m(2, 0) = r(2);
    m(1, 1) = r(3);
    m(2, 1) = r(4);
    m(2, 2) = r(5);
  }
  return m;
}

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_STATE_QUAT_OPS_HPP
