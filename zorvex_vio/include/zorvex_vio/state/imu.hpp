#ifndef ZORVEX_VIO_STATE_IMU_HPP
#define ZORVEX_VIO_STATE_IMU_HPP

#include "zorvex_vio/state/pose_jpl.hpp"

namespace zorvex_vio {

/// The IMU state: q_GtoI (4), p_IinG (3), v_IinG (3), gyroscope bias b_g (3, rad/s) and
/// accelerometer bias b_a (3, m/s^2), 16 values.
///
/// Error state (15): dtheta, dp, dv, db_g, db_a in this order; the orientation error is the
/// left-multiplicative one of JPLQuat.
class IMU : public Type {
 public:
  /// Creates identity orientation, everything else zero.
  IMU();

  /// Pose at `index` (orientation index, position index + 3), velocity index + 6,
  /// gyro bias index + 9, accel bias index + 12; all -1 when index is -1.
  void set_covariance_index(int index) override;
  void apply_correction(const Eigen::Ref<const Eigen::VectorXd>& dx) override;
  void set_estimate(const Eigen::Ref<const Eigen::MatrixXd>& x) override;
  void set_first_estimate(const Eigen::Ref<const Eigen::MatrixXd>& x) override;
  std::shared_ptr<Type> duplicate() const override;
  std::shared_ptr<Type> find_subvariable(const std::shared_ptr<Type>& candidate) const override;

  const std::shared_ptr<PoseJPL>& pose() const { return pose_; }
  const std::shared_ptr<JPLQuat>& orientation() const { return pose_->orientation(); }
  const std::shared_ptr<Vec>& position() const { return pose_->position(); }
  const std::shared_ptr<Vec>& velocity() const { return velocity_; }
  const std::shared_ptr<Vec>& gyro_bias() const { return gyro_bias_; }
  const std::shared_ptr<Vec>& accel_bias() const { return accel_bias_; }

  /// R_GtoI of the current estimate.
  const Eigen::Matrix3d& rotation() const { return pose_->rotation(); }
  const Eigen::Matrix3d& rotation_fej() const { return pose_->rotation_fej(); }
  Eigen::Vector4d quat() const { return pose_->quat(); }
  Eigen::Vector4d quat_fej() const { return pose_->quat_fej(); }
  Eigen::Vector3d pos() const { return pose_->pos(); }
  Eigen::Vector3d pos_fej() const { return pose_->pos_fej(); }
  Eigen::Vector3d vel() const { return velocity_->estimate(); }
  Eigen::Vector3d vel_fej() const { return velocity_->first_estimate(); }
  Eigen::Vector3d bias_g() const { return gyro_bias_->estimate(); }
  Eigen::Vector3d bias_g_fej() const { return gyro_bias_->first_estimate(); }
  Eigen::Vector3d bias_a() const { return accel_bias_->estimate(); }
  Eigen::Vector3d bias_a_fej() const { return accel_bias_->first_estimate(); }

 private:
  void set_value(const Eigen::Ref<const Eigen::MatrixXd>& x, bool first);

  std::shared_ptr<PoseJPL> pose_;
  std::shared_ptr<Vec> velocity_;
  std::shared_ptr<Vec> gyro_bias_;
  std::shared_ptr<Vec> accel_bias_;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_STATE_IMU_HPP
