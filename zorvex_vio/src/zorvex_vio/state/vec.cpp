/*
 * Vector-space state variable: a correction is plainly added to the estimate, which starts at
 * zero.
 */
#include "zorvex_vio/state/vec.hpp"

namespace zorvex_vio {

Vec::Vec(int n) : Type(n) {
  estimate_ = Eigen::VectorXd::Zero(n);
  first_estimate_ = Eigen::VectorXd::Zero(n);
}

void Vec::apply_correction(const Eigen::Ref<const Eigen::VectorXd>& dx) {
  set_estimate(estimate_ + dx);
}

std::shared_ptr<Type> Vec::duplicate() const {
  auto copy = std::make_shared<Vec>(error_dim_);
  copy->set_estimate(estimate_);
  copy->set_first_estimate(first_estimate_);
  // The covariance index is not carried over here; StateHelper::clone sets it on the copy.
  return copy;
}

}  // namespace zorvex_vio
