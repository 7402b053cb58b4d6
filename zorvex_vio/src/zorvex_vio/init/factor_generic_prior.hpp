#ifndef ZORVEX_VIO_INIT_FACTOR_GENERIC_PRIOR_HPP
#define ZORVEX_VIO_INIT_FACTOR_GENERIC_PRIOR_HPP

#include <string>
#include <vector>

#include <ceres/cost_function.h>
#include <Eigen/Core>

namespace zorvex_vio {

/// Gaussian prior on a stack of variables of declared kinds.
///
/// Kinds and their (parameter size, error dimension): "quat" (4, 3) a JPL quaternion with the
/// left error; "quat_yaw" (4, 1) only the rotation about the global z axis of a q_GtoI;
/// "vec1" (1, 1), "vec3" (3, 3), "vec8" (8, 8) plain vectors. The error of a quaternion against
/// its linearisation value L is -log(R^T L) (global frame for q_GtoI), of a vector x - x_lin.
/// Residual: S error + b, with S^T S = Info (upper-triangular S) and S^T b = grad.
class Factor_GenericPrior : public ceres::CostFunction {
 public:
  /// `x_lin` stacks the linearisation values of all blocks; `prior_Info` (error dimension
  /// square) must be positive definite. An unknown kind is a programming error and fails a
  /// ZORVEX_CHECK that names it.
  Factor_GenericPrior(const Eigen::MatrixXd& x_lin, const std::vector<std::string>& x_type,
                      const Eigen::MatrixXd& prior_Info, const Eigen::MatrixXd& prior_grad);

  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override;

  Eigen::MatrixXd x_lin_;
  std::vector<std::string> x_type_;
  Eigen::MatrixXd sqrtI;
  Eigen::MatrixXd b;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_INIT_FACTOR_GENERIC_PRIOR_HPP
