/*
 * Combines a quaternion and a position into one seven-value pose with a six-value error. Both
 * setters pass through set_value, which writes the two parts and the stacked vector together, so
 * callers should set the pose as a whole.
 */
#include "zorvex_vio/state/pose_jpl.hpp"

#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {

PoseJPL::PoseJPL()
    : Type(6), orientation_(std::make_shared<JPLQuat>()), position_(std::make_shared<Vec>(3)) {
  Eigen::Matrix<double, 7, 1> identity;
  identity << 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0;
  set_value(identity, false);
  set_value(identity, true);
}

void PoseJPL::set_covariance_index(int index) {
  covariance_index_ = index;
  orientation_->set_covariance_index(index);
  // Orientation takes the first three error rows and position the next three: index 15 puts
  // position at 18, while -1 is passed on unchanged.
  position_->set_covariance_index(index == -1 ? -1 : index + 3);
}

void PoseJPL::apply_correction(const Eigen::Ref<const Eigen::VectorXd>& dx) {
  Eigen::Matrix<double, 7, 1> x = estimate_;
  // Works on a copy of the stacked vector. Position starts at value 4 but at error 3, since the
  // rotation error has no fourth component.
  x.head<4>() = quat_small_angle_update(x.head<4>(), dx.head<3>());
  x.tail<3>() += dx.segment<3>(3);
  set_estimate(x);
}

void PoseJPL::set_estimate(const Eigen::Ref<const Eigen::MatrixXd>& x) {
  set_value(x, false);
}

void PoseJPL::set_first_estimate(const Eigen::Ref<const Eigen::MatrixXd>& x) {
  set_value(x, true);
}

void PoseJPL::set_value(const Eigen::Ref<const Eigen::MatrixXd>& x, bool first) {
  if (first) {
    orientation_->set_first_estimate(x.block(0, 0, 4, 1));
    position_->set_first_estimate(x.block(4, 0, 3, 1));
    first_estimate_ = x;
  } else {
    orientation_->set_estimate(x.block(0, 0, 4, 1));
    position_->set_estimate(x.block(4, 0, 3, 1));
    estimate_ = x;
  }
}

// Builds new parts, so later writes to the copy do not reach this pose. The covariance index is
// not carried over.
std::shared_ptr<Type> PoseJPL::duplicate() const {
  auto copy = std::make_shared<PoseJPL>();
  copy->set_estimate(estimate_);
  copy->set_first_estimate(first_estimate_);
  return copy;
}

std::shared_ptr<Type> PoseJPL::find_subvariable(const std::shared_ptr<Type>& candidate) const {
  if (candidate == orientation_) return orientation_;
  if (candidate == position_) return position_;
  return nullptr;
}

}  // namespace zorvex_vio
