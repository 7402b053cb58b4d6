/*
 * Keeps the 16-value inertial state both as one stacked vector and as separate pose, velocity and
 * bias variables. Writes go through set_value, which updates the parts and the stacked copy
 * together, for either the current or the first estimate. Changing a part directly leaves the
 * stacked vector stale, and the next apply_correction would overwrite that change.
 */
#include "zorvex_vio/state/imu.hpp"

#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {

IMU::IMU()
    : Type(15),
      pose_(std::make_shared<PoseJPL>()),
      velocity_(std::make_shared<Vec>(3)),
      gyro_bias_(std::make_shared<Vec>(3)),
      accel_bias_(std::make_shared<Vec>(3)) {
  Eigen::Matrix<double, 16, 1> initial = Eigen::Matrix<double, 16, 1>::Zero();
  // The scalar part of the quaternion comes last, so this 1 makes the initial rotation the
  // identity.
  initial(3) = 1.0;
  set_value(initial, false);
  set_value(initial, true);
}

void IMU::set_covariance_index(int index) {
  covariance_index_ = index;
  pose_->set_covariance_index(index);
  // Handled apart because adding offsets to -1 would give the velocity row 5 instead of marking it
  // as absent. With index 0 the parts start at 0, 6, 9 and 12.
  if (index == -1) {
    velocity_->set_covariance_index(-1);
    gyro_bias_->set_covariance_index(-1);
    accel_bias_->set_covariance_index(-1);
    return;
  }
  velocity_->set_covariance_index(pose_->covariance_index() + pose_->error_dim());
  gyro_bias_->set_covariance_index(velocity_->covariance_index() + velocity_->error_dim());
  accel_bias_->set_covariance_index(gyro_bias_->covariance_index() + gyro_bias_->error_dim());
}

void IMU::apply_correction(const Eigen::Ref<const Eigen::VectorXd>& dx) {
  Eigen::Matrix<double, 16, 1> x = estimate_;
  // Three angle errors update four quaternion values, so from here each value offset is one more
  // than its error offset.
  x.head<4>() = quat_small_angle_update(x.head<4>(), dx.head<3>());
  x.segment<3>(4) += dx.segment<3>(3);
  x.segment<3>(7) += dx.segment<3>(6);
  x.segment<3>(10) += dx.segment<3>(9);
  x.segment<3>(13) += dx.segment<3>(12);
  set_estimate(x);
}

void IMU::set_estimate(const Eigen::Ref<const Eigen::MatrixXd>& x) {
  set_value(x, false);
}

void IMU::set_first_estimate(const Eigen::Ref<const Eigen::MatrixXd>& x) {
  set_value(x, true);
}

void IMU::set_value(const Eigen::Ref<const Eigen::MatrixXd>& x, bool first) {
  const auto assign = [first](Type& variable, const Eigen::Ref<const Eigen::MatrixXd>& value) {
    if (first) {
      variable.set_first_estimate(value);
    } else {
      variable.set_estimate(value);
    }
  };
  assign(*pose_, x.block(0, 0, 7, 1));
  assign(*velocity_, x.block(7, 0, 3, 1));
  assign(*gyro_bias_, x.block(10, 0, 3, 1));
  assign(*accel_bias_, x.block(13, 0, 3, 1));
  (first ? first_estimate_ : estimate_) = x;
}

std::shared_ptr<Type> IMU::duplicate() const {
  auto copy = std::make_shared<IMU>();
  copy->set_estimate(estimate_);
  copy->set_first_estimate(first_estimate_);
  return copy;
}

// Matches by pointer identity, not by value, and also looks inside the pose.
std::shared_ptr<Type> IMU::find_subvariable(const std::shared_ptr<Type>& candidate) const {
  if (candidate == pose_) return pose_;
  if (auto inside_pose = pose_->find_subvariable(candidate)) return inside_pose;
  if (candidate == velocity_) return velocity_;
  if (candidate == gyro_bias_) return gyro_bias_;
  if (candidate == accel_bias_) return accel_bias_;
  return nullptr;
}

}  // namespace zorvex_vio
