#ifndef ZORVEX_VIO_UPDATE_FEATURE_LINEAR_SYSTEM_HPP
#define ZORVEX_VIO_UPDATE_FEATURE_LINEAR_SYSTEM_HPP

#include <memory>
#include <vector>

#include <Eigen/Core>

namespace zorvex_vio {

class InformationStack;
class Type;

/// One feature's linearized measurements, r = H_x dx + H_f df + n with n ~ N(0, sigma^2 I),
/// where dx stacks the error states of `x_order` (in that order) and df is the feature's error.
/// Rows come in pairs, one pair per observation (pixels).
///
/// An observation depends on a few state variables only (its clone, its camera's calibration,
/// the anchor of an anchored feature). This class records which column blocks of H_x are
/// nonzero in each row pair and uses that to remove the feature from the system in the
/// information form, without the dense null-space projection:
///   with Q2 an orthonormal basis of the left null space of H_f,
///   (Q2^T H_x)^T (Q2^T H_x) = H_x^T H_x - H_x^T H_f (H_f^T H_f)^-1 H_f^T H_x,
/// and the gating statistic of the projected residual is
///   (Q2^T r)^T (Q2^T S Q2)^-1 (Q2^T r) = r^T S^-1 r - b^T (H_f^T S^-1 H_f)^-1 b,
///   b = H_f^T S^-1 r,  S = H_x P H_x^T + sigma^2 I.
/// Both need only products with the sparse H_x, which is what makes an update of many long
/// tracks cheap.
class FeatureLinearSystem {
 public:
  /// Takes the output of UpdaterHelper::get_feature_jacobian_full. Throws std::invalid_argument
  /// when the sizes disagree with each other or with the variables of `x_order`.
  FeatureLinearSystem(Eigen::MatrixXd H_f, Eigen::MatrixXd H_x, Eigen::VectorXd res,
                      std::vector<std::shared_ptr<Type>> x_order);

  /// Rows left once the feature is removed: rows of H_x minus the feature's dimension
  /// (zero when the feature takes up every row).
  int dof() const;

  const std::vector<std::shared_ptr<Type>>& x_order() const { return x_order_; }

  /// Chi-squared statistic of the residual with the feature removed, against the state
  /// covariance `P` (each variable at its covariance_index()) and the pixel variance `sigma2`.
  /// NaN when the feature is not observable from these rows.
  double chi_squared(const Eigen::MatrixXd& P, double sigma2) const;

  /// Adds the information of the system with the feature removed,
  ///   Lambda = H_x^T (I - H_f (H_f^T H_f)^-1 H_f^T) H_x,  g = H_x^T (I - H_f (H_f^T H_f)^-1 H_f^T)
  ///   r,
  /// to `stack` (the noise variance is not applied). False, with `stack` unchanged, when H_f has
  /// no full column rank.
  bool add_marginal_information(InformationStack& stack) const;

 private:
  struct Block {
    int column;            ///< First column in H_x.
    int width;             ///< Error-state size of the variable.
    int covariance_index;  ///< First row of the variable in the state covariance.
    int variable;          ///< Index into x_order.
  };
  /// Nonzero column blocks of the row pair `k`: blocks_[block_begin_[k] .. block_begin_[k+1]).
  std::vector<Block> blocks_;
  std::vector<int> block_begin_;

  Eigen::MatrixXd H_f_;
  Eigen::MatrixXd H_x_;
  Eigen::VectorXd res_;
  std::vector<std::shared_ptr<Type>> x_order_;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_UPDATE_FEATURE_LINEAR_SYSTEM_HPP
