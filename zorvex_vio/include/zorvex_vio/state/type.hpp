#ifndef ZORVEX_VIO_STATE_TYPE_HPP
#define ZORVEX_VIO_STATE_TYPE_HPP

#include <memory>

#include <Eigen/Core>

namespace zorvex_vio {

/// Base of every quantity the filter estimates.
///
/// A variable couples its current estimate, a first estimate (the linearisation point of
/// first-estimate Jacobians) and the place of its error state in the filter covariance: rows and
/// columns [covariance_index(), covariance_index() + error_dim()). The estimate may be longer
/// than the error state (a quaternion has 4 values but a 3-dof error).
///
/// Composites (PoseJPL, IMU) own sub-variables; the operations below keep them consistent only
/// when called on the outermost variable. Sizes are not checked: a correction or estimate of
/// the wrong length is a programming error of the caller.
class Type {
 public:
  explicit Type(int error_dim) : error_dim_(error_dim) {}
  virtual ~Type() = default;

  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;

  /// First covariance row of this variable, -1 while it is not in the covariance.
  int covariance_index() const { return covariance_index_; }

  /// Number of error-state rows, fixed at construction.
  int error_dim() const { return error_dim_; }

  /// Sets the first covariance row (composites also place their sub-variables).
  virtual void set_covariance_index(int index) { covariance_index_ = index; }

  /// Applies an error-state correction dx with error_dim() rows to the estimate.
  virtual void apply_correction(const Eigen::Ref<const Eigen::VectorXd>& dx) = 0;

  virtual const Eigen::MatrixXd& estimate() const { return estimate_; }
  virtual const Eigen::MatrixXd& first_estimate() const { return first_estimate_; }

  virtual void set_estimate(const Eigen::Ref<const Eigen::MatrixXd>& x) = 0;
  virtual void set_first_estimate(const Eigen::Ref<const Eigen::MatrixXd>& x) = 0;

  /// Deep copy with fresh sub-variables and covariance index -1.
  virtual std::shared_ptr<Type> duplicate() const = 0;

  /// Returns the owned sub-variable that is the very object `candidate` points to (identity,
  /// not value), or an empty pointer.
  virtual std::shared_ptr<Type> find_subvariable(const std::shared_ptr<Type>& candidate) const {
    (void)candidate;
    return nullptr;
  }

 protected:
  Eigen::MatrixXd first_estimate_;
  Eigen::MatrixXd estimate_;
  int covariance_index_ = -1;
  int error_dim_;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_STATE_TYPE_HPP
