/*
 * Steps a quaternion by a rotation vector for the solver and, with manifolds, recovers that vector
 * from two quaternions. Both Jacobians are constants, not derivatives of the four stored
 * components.
 */
#include "state_jpl_quat_local.hpp"

#include <cmath>

#include <Eigen/Core>

#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {

bool State_JPLQuatLocal::Plus(const double* x, const double* delta, double* x_plus_delta) const {
  const Eigen::Map<const Eigen::Vector3d> d(delta);
  const Eigen::Map<const Eigen::Vector4d> q(x);
  Eigen::Vector4d dq;
  const double theta2 = d.squaredNorm();
  // Below |d| = 1e-8 the small-angle form avoids dividing by theta, which would be 0/0 for a zero
  // step.
  if (theta2 >= 1e-16) {
    const double theta = std::sqrt(theta2);
    dq << std::sin(theta / 2.0) * d / theta, std::cos(theta / 2.0);
  } else {
    dq << 0.5 * d, 1.0;
  }
  // Past |d| = pi the cosine turns negative: 3 pi / 2 gives w = -0.707, flipped to 0.707 for the
  // same rotation.
  if (dq(3) < 0.0) dq = -dq;
  dq /= dq.norm();
  Eigen::Map<Eigen::Vector4d>{x_plus_delta} = quat_product(dq, q);
  return true;
}

bool State_JPLQuatLocal::ComputeJacobian(const double* /*x*/, double* jacobian) const {
  Eigen::Map<Eigen::Matrix<double, 4, 3, Eigen::RowMajor>> J(jacobian);
  J.setZero();
  J.topRows<3>().setIdentity();
  return true;
}

#if ZORVEX_VIO_CERES_HAS_MANIFOLD
bool State_JPLQuatLocal::Minus(const double* y, const double* x, double* y_minus_x) const {
  const Eigen::Map<const Eigen::Vector4d> qy(y);
  const Eigen::Map<const Eigen::Vector4d> qx(x);
  // dq = y (x) x^-1 (w >= 0), then the rotation vector of dq.
  const Eigen::Vector4d dq = quat_product(qy, quat_inverse(qx));
  const double v_norm = dq.head<3>().norm();
  Eigen::Map<Eigen::Vector3d> d(y_minus_x);
  // For tiny v and w near 1, atan2(v, w) / v tends to 1, leaving the factor 2.
  if (v_norm < 1e-12) {
    d = 2.0 * dq.head<3>();
  } else {
    d = (2.0 * std::atan2(v_norm, dq(3)) / v_norm) * dq.head<3>();
  }
  return true;
}

bool State_JPLQuatLocal::MinusJacobian(const double* /*x*/, double* jacobian) const {
  Eigen::Map<Eigen::Matrix<double, 3, 4, Eigen::RowMajor>> J(jacobian);
  // Times the 4 x 3 update Jacobian this gives I_3.
  J.setZero();
  J.leftCols<3>().setIdentity();
  return true;
}
#endif

}  // namespace zorvex_vio
