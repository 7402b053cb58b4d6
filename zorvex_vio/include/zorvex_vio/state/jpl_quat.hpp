#ifndef ZORVEX_VIO_STATE_JPL_QUAT_HPP
#define ZORVEX_VIO_STATE_JPL_QUAT_HPP

#include "zorvex_vio/state/type.hpp"

namespace zorvex_vio {

/// A unit JPL quaternion (x, y, z, w) with a 3-dof left-multiplicative error:
/// q_true = dq(dtheta) (x) q_est.
///
/// Keeps R(q) of the estimate and of the first estimate cached; for the IMU orientation q_GtoI
/// this is R_GtoI.
class JPLQuat : public Type {
 public:
  /// Creates the identity rotation (0, 0, 0, 1).
  JPLQuat();

  /// q <- normalised(dtheta / 2, 1) (x) q, with dtheta = dx (3 rows, radians).
  void apply_correction(const Eigen::Ref<const Eigen::VectorXd>& dx) override;
  /// Stores the 4-vector as given (no re-normalisation) and refreshes rotation().
  void set_estimate(const Eigen::Ref<const Eigen::MatrixXd>& x) override;
  /// Stores the 4-vector as given and refreshes first_estimate_rotation().
  void set_first_estimate(const Eigen::Ref<const Eigen::MatrixXd>& x) override;
  std::shared_ptr<Type> duplicate() const override;

  Eigen::Vector4d quat() const { return estimate_; }
  Eigen::Vector4d quat_fej() const { return first_estimate_; }
  const Eigen::Matrix3d& rotation() const { return rotation_; }
  const Eigen::Matrix3d& first_estimate_rotation() const { return first_estimate_rotation_; }

 private:
  Eigen::Matrix3d rotation_;
  Eigen::Matrix3d first_estimate_rotation_;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_STATE_JPL_QUAT_HPP
