#ifndef ZORVEX_VIO_STATE_VEC_HPP
#define ZORVEX_VIO_STATE_VEC_HPP

#include "zorvex_vio/state/type.hpp"

namespace zorvex_vio {

/// A plain vector variable of any length n; its error state is the vector itself.
class Vec : public Type {
 public:
  /// Creates a length-n vector with estimate and first estimate zero.
  explicit Vec(int n);

  /// estimate += dx.
  void apply_correction(const Eigen::Ref<const Eigen::VectorXd>& dx) override;
  void set_estimate(const Eigen::Ref<const Eigen::MatrixXd>& x) override { estimate_ = x; }
  void set_first_estimate(const Eigen::Ref<const Eigen::MatrixXd>& x) override {
    first_estimate_ = x;
  }
  std::shared_ptr<Type> duplicate() const override;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_STATE_VEC_HPP
