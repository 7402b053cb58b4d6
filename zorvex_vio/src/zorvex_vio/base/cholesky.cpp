/*
 * Factors a symmetric matrix in place as L L^T, column by column, touching only the lower
 * triangle.
 */
#include "zorvex_vio/base/cholesky.hpp"

#include <cmath>

namespace zorvex_vio {

bool cholesky_lower_inplace(Eigen::Ref<Eigen::MatrixXd> A) {
  const Eigen::Index n = A.rows();
  for (Eigen::Index j = 0; j < n; ++j) {
    if (j > 0) {
      A.col(j).tail(n - j).noalias() -= A.block(j, 0, n - j, j) * A.row(j).head(j).transpose();
    }
    const double pivot = A(j, j);
    // The negated comparison also catches NaN; earlier columns are already overwritten.
    if (!(pivot > 0.0) || !std::isfinite(pivot)) return false;
    const double d = std::sqrt(pivot);
    A(j, j) = d;
    A.col(j).tail(n - j - 1) /= d;
  }
  return true;
}

}  // namespace zorvex_vio
