/*
 * Turns a Gaussian prior, given as information matrix and gradient, into a least-squares term for
 * Ceres. The constructor factors the information once into sqrtI and b and declares the block
 * sizes; Evaluate then stacks the per-block errors into one vector, whitens it with these two and
 * chains the block Jacobians through sqrtI. The parameter blocks must come in the order of x_type,
 * in which x_lin, the information and the gradient are stacked too.
 */
#include "factor_generic_prior.hpp"

#include <utility>

#include <Eigen/Cholesky>
#include <Eigen/LU>

#include "zorvex_vio/base/check.hpp"
#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {
namespace {

/// (parameter size, error dimension) of a prior kind; (0, 0) for an unknown kind.
std::pair<int, int> kind_sizes(const std::string& kind) {
  if (kind == "quat") return {4, 3};
  if (kind == "quat_yaw") return {4, 1};
  if (kind == "vec1") return {1, 1};
  if (kind == "vec3") return {3, 3};
  if (kind == "vec8") return {8, 8};
  return {0, 0};
}

}  // namespace

Factor_GenericPrior::Factor_GenericPrior(const Eigen::MatrixXd& x_lin,
                                         const std::vector<std::string>& x_type,
                                         const Eigen::MatrixXd& prior_Info,
                                         const Eigen::MatrixXd& prior_grad)
    : x_lin_(x_lin), x_type_(x_type) {
  int error_dim = 0;
  for (const std::string& kind : x_type_) {
    const std::pair<int, int> sizes = kind_sizes(kind);
    // The kinds are named by the initializer's own code, never by data.
    ZORVEX_CHECK_MSG(sizes.first != 0, "Factor_GenericPrior: unknown prior kind \"" + kind +
                                           "\"; known kinds: quat, quat_yaw, vec1, vec3, vec8");
    error_dim += sizes.second;
  }

  const Eigen::LLT<Eigen::MatrixXd> llt(prior_Info);
  sqrtI = llt.matrixL().transpose();
  // sqrtI^T is the lower Cholesky factor, so forward substitution gives b without an inverse. With
  // Info = 4 and grad = 2, S = 2 and b = 1: the cost 1/2 (2 d + 1)^2 has slope 2 and curvature 4
  // at d = 0.
  b = sqrtI.transpose().triangularView<Eigen::Lower>().solve(prior_grad);

  for (const std::string& kind : x_type_)
    mutable_parameter_block_sizes()->push_back(kind_sizes(kind).first);
  set_num_residuals(error_dim);
}

bool Factor_GenericPrior::Evaluate(double const* const* parameters, double* residuals,
                                   double** jacobians) const {
  const int error_dim = num_residuals();
  Eigen::VectorXd delta = Eigen::VectorXd::Zero(error_dim);
  // Per block: the Jacobian of its error rows (e .. e + dim) with respect to its error
  // coordinates.
  std::vector<Eigen::MatrixXd> block_jacobians;
  std::vector<int> error_offsets;
  // g walks x_lin_ in parameter sizes, e walks the error in error dimensions. They part after a
  // quaternion: a vec3 behind one quat starts at g = 4 but e = 3.
  int g = 0;
  int e = 0;
  for (std::size_t i = 0; i < x_type_.size(); ++i) {
    const std::string& kind = x_type_[i];
    error_offsets.push_back(e);
    if (kind == "quat" || kind == "quat_yaw") {
      const Eigen::Vector4d q = Eigen::Map<const Eigen::Vector4d>(parameters[i]);
      const Eigen::Matrix3d R = quat_to_rotation(q);
      const Eigen::Matrix3d L = quat_to_rotation(x_lin_.block<4, 1>(g, 0));
      const Eigen::Vector3d v = so3_log(R.transpose() * L);
      // A left error dtheta turns R^T L into R^T L exp(L^T dtheta), so v changes by the inverse
      // right Jacobian at v, which is the left one at -v, times L^T dtheta. The minus comes from
      // the error being -v.
      const Eigen::Matrix3d H = -so3_left_jacobian(-v).inverse() * L.transpose();
      if (kind == "quat") {
        delta.segment<3>(e) = -v;
        block_jacobians.push_back(H);
        e += 3;
      } else {
        delta(e) = -v(2);
        block_jacobians.push_back(H.row(2));
        e += 1;
      }
      g += 4;
    } else {
      const int dim = kind_sizes(kind).first;
      const Eigen::Map<const Eigen::VectorXd> x(parameters[i], dim);
      delta.segment(e, dim) = x - x_lin_.block(g, 0, dim, 1);
      block_jacobians.push_back(Eigen::MatrixXd::Identity(dim, dim));
      g += dim;
      e += dim;
    }
  }

  Eigen::Map<Eigen::VectorXd>{residuals, error_dim} = sqrtI * delta + b;
  if (jacobians == nullptr) return true;

  for (std::size_t i = 0; i < x_type_.size(); ++i) {
    if (jacobians[i] == nullptr) continue;
    const Eigen::MatrixXd& Hi = block_jacobians[i];
    const int rows = static_cast<int>(Hi.rows());
    const Eigen::MatrixXd J = sqrtI.middleCols(error_offsets[i], rows) * Hi;
    const int param_size = parameter_block_sizes()[i];
    Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> out(
        jacobians[i], error_dim, param_size);
    // For quaternions J has three columns but the block is four wide, so the last column has to be
    // zeroed here.
    out.setZero();
    out.leftCols(J.cols()) = J;
  }
  return true;
}

}  // namespace zorvex_vio
