#ifndef ZORVEX_VIO_BASE_CHOLESKY_HPP
#define ZORVEX_VIO_BASE_CHOLESKY_HPP

#include <Eigen/Core>

namespace zorvex_vio {

/// Cholesky factorization A = L L^T of a symmetric positive-definite `A`, in place on its lower
/// triangle (the strict upper triangle is neither read nor written). Column by column:
/// L(j:, j) = (A(j:, j) - L(j:, :j) L(j, :j)^T) / L(j, j), one matrix-vector product per column.
/// For the tens of rows of a measurement covariance this is several times faster than Eigen's
/// blocked LLT, whose blocks are too small there to pay for their matrix products.
///
/// Returns false, with `A` partly overwritten, when a pivot is not positive or not finite (A
/// not positive definite, or holding NaN).
bool cholesky_lower_inplace(Eigen::Ref<Eigen::MatrixXd> A);

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_BASE_CHOLESKY_HPP
