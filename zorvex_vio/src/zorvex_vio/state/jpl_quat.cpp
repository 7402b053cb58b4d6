/*
 * Stores a rotation as a four-value quaternion with a three-value error, and rebuilds the matching
 * matrix on every write so that the two stay in step.
 */
#include "zorvex_vio/state/jpl_quat.hpp"

#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {

JPLQuat::JPLQuat() : Type(3) {
  const Eigen::Vector4d identity(0.0, 0.0, 0.0, 1.0);
  set_estimate(identity);
  set_first_estimate(identity);
}

// The correction is composed as a small rotation, not added, and goes through set_estimate so that
// the cached matrix follows.
void JPLQuat::apply_correction(const Eigen::Ref<const Eigen::VectorXd>& dx) {
  set_estimate(quat_small_angle_update(quat(), dx.head<3>()));
}

void JPLQuat::set_estimate(const Eigen::Ref<const Eigen::MatrixXd>& x) {
  estimate_ = x;
  rotation_ = quat_to_rotation(quat());
}

void JPLQuat::set_first_estimate(const Eigen::Ref<const Eigen::MatrixXd>& x) {
  first_estimate_ = x;
  first_estimate_rotation_ = quat_to_rotation(quat_fej());
}

std::shared_ptr<Type> JPLQuat::duplicate() const {
  auto copy = std::make_shared<JPLQuat>();
  copy->set_estimate(estimate_);
  copy->set_first_estimate(first_estimate_);
  return copy;
}

}  // namespace zorvex_vio
