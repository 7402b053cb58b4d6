#ifndef ZORVEX_VIO_STATE_POSE_JPL_HPP
#define ZORVEX_VIO_STATE_POSE_JPL_HPP

#include "zorvex_vio/state/jpl_quat.hpp"
#include "zorvex_vio/state/vec.hpp"

namespace zorvex_vio {

/// A pose: JPL quaternion (4) followed by a position (3); error state (dtheta, dp).
///
/// For a cloned IMU pose this is (q_GtoI, p_IinG); for a camera extrinsic (q_ItoC, p_IinC).
/// Owns its `orientation` and `position` sub-variables; its own 7-vectors always equal their
/// concatenation.
class PoseJPL : public Type {
 public:
  /// Creates the identity pose (0, 0, 0, 1, 0, 0, 0).
  PoseJPL();

  /// Orientation at `index`, position at `index + 3` (both -1 when index is -1).
  void set_covariance_index(int index) override;
  /// Left-multiplicative orientation update with dx[0..2], position += dx[3..5].
  void apply_correction(const Eigen::Ref<const Eigen::VectorXd>& dx) override;
  void set_estimate(const Eigen::Ref<const Eigen::MatrixXd>& x) override;
  void set_first_estimate(const Eigen::Ref<const Eigen::MatrixXd>& x) override;
  std::shared_ptr<Type> duplicate() const override;
  std::shared_ptr<Type> find_subvariable(const std::shared_ptr<Type>& candidate) const override;

  const std::shared_ptr<JPLQuat>& orientation() const { return orientation_; }
  const std::shared_ptr<Vec>& position() const { return position_; }

  const Eigen::Matrix3d& rotation() const { return orientation_->rotation(); }
  const Eigen::Matrix3d& rotation_fej() const { return orientation_->first_estimate_rotation(); }
  Eigen::Vector4d quat() const { return orientation_->quat(); }
  Eigen::Vector4d quat_fej() const { return orientation_->quat_fej(); }
  Eigen::Vector3d pos() const { return position_->estimate(); }
  Eigen::Vector3d pos_fej() const { return position_->first_estimate(); }

 private:
  void set_value(const Eigen::Ref<const Eigen::MatrixXd>& x, bool first);

  std::shared_ptr<JPLQuat> orientation_;
  std::shared_ptr<Vec> position_;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_STATE_POSE_JPL_HPP
