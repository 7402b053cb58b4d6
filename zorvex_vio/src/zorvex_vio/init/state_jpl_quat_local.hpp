#ifndef ZORVEX_VIO_INIT_STATE_JPL_QUAT_LOCAL_HPP
#define ZORVEX_VIO_INIT_STATE_JPL_QUAT_LOCAL_HPP

#include <ceres/version.h>

// Ceres 2.1 introduced manifolds and deprecated local parameterizations, 2.2 removed the
// latter: pick the interface by the version that is built against.
#if CERES_VERSION_MAJOR > 2 || (CERES_VERSION_MAJOR == 2 && CERES_VERSION_MINOR >= 1)
#define ZORVEX_VIO_CERES_HAS_MANIFOLD 1
#include <ceres/manifold.h>
#else
#define ZORVEX_VIO_CERES_HAS_MANIFOLD 0
#include <ceres/local_parameterization.h>
#endif

namespace zorvex_vio {

#if ZORVEX_VIO_CERES_HAS_MANIFOLD
using QuatParameterizationBase = ceres::Manifold;
#else
using QuatParameterizationBase = ceres::LocalParameterization;
#endif

/// Left-multiplicative update of a JPL quaternion (x, y, z, w) for the solver:
/// q (+) dtheta = normalised(dq(dtheta)) (x) q, so R(q (+) dtheta) ~ (I - [dtheta]x) R(q).
///
/// The cost terms of the initializer write their Jacobians with respect to dtheta into the
/// first three columns of the 4-wide quaternion block (fourth column zero), so the Jacobian of
/// the update is reported as [I_3; 0]: the product with it picks those three columns.
class State_JPLQuatLocal : public QuatParameterizationBase {
 public:
  /// x_plus_delta = dq (x) x with dq = (sin(|d|/2) d/|d|, cos(|d|/2)), or (d/2, 1) normalised
  /// when |d|^2 < 1e-16.
  bool Plus(const double* x, const double* delta, double* x_plus_delta) const override;
  /// [I_3; 0 0 0] (4 x 3, row-major), whatever x.
  bool ComputeJacobian(const double* x, double* jacobian) const;

#if ZORVEX_VIO_CERES_HAS_MANIFOLD
  int AmbientSize() const override {
    return 4;
  }
  int TangentSize() const override {
    return 3;
  }
  bool PlusJacobian(const double* x, double* jacobian) const override {
    return ComputeJacobian(x, jacobian);
  }
  /// The rotation vector d with x (+) d = y.
  bool Minus(const double* y, const double* x, double* y_minus_x) const override;
  /// [I_3 0] (3 x 4, row-major), the counterpart of the update Jacobian.
  bool MinusJacobian(const double* x, double* jacobian) const override;
#else
  int GlobalSize() const override {
    return 4;
  }
  int LocalSize() const override {
    return 3;
  }
#endif
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_INIT_STATE_JPL_QUAT_LOCAL_HPP
