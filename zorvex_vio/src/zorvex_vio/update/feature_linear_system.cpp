#include "zorvex_vio/update/feature_linear_system.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <Eigen/Cholesky>

#include "zorvex_vio/state/type.hpp"
#include "zorvex_vio/update/information_stack.hpp"

namespace zorvex_vio {

namespace {

/// Calls `f` with the column count `width` as a compile-time constant for the common block
/// widths (poses and extrinsics 6, intrinsics 8, vectors 3), as Eigen::Dynamic otherwise.
/// Fixed sizes let the tiny products below unroll instead of going through the general
/// matrix product, which dominates at these sizes.
template <typename F>
void with_width(int width, F&& f) {
  switch (width) {
    case 6:
      f(std::integral_constant<int, 6>{});
      break;
    case 8:
      f(std::integral_constant<int, 8>{});
      break;
    case 3:
      f(std::integral_constant<int, 3>{});
      break;
    default:
      f(std::integral_constant<int, Eigen::Dynamic>{});
  }
}

template <int Rows, int Cols, typename Matrix>
Eigen::Block<Matrix, Rows, Cols> block(Matrix& m, Eigen::Index row, Eigen::Index col,
                                       Eigen::Index rows, Eigen::Index cols) {
  return Eigen::Block<Matrix, Rows, Cols>(m, row, col, rows, cols);
}

}  // namespace

FeatureLinearSystem::FeatureLinearSystem(Eigen::MatrixXd H_f, Eigen::MatrixXd H_x,
                                         Eigen::VectorXd res,
                                         std::vector<std::shared_ptr<Type>> x_order)
    : H_f_(std::move(H_f)),
      H_x_(std::move(H_x)),
      res_(std::move(res)),
      x_order_(std::move(x_order)) {
  const Eigen::Index rows = res_.rows();
  if (rows % 2 != 0 || H_f_.rows() != rows || H_x_.rows() != rows) {
    throw std::invalid_argument("feature system: " + std::to_string(rows) +
                                " residual rows do not pair with the Jacobians");
  }
  std::vector<Block> variable_blocks;
  int columns = 0;
  for (std::size_t v = 0; v < x_order_.size(); ++v) {
    const Type& variable = *x_order_[v];
    variable_blocks.push_back(
        {columns, variable.error_dim(), variable.covariance_index(), static_cast<int>(v)});
    columns += variable.error_dim();
  }
  if (columns != H_x_.cols()) {
    throw std::invalid_argument("feature system: H_x has " + std::to_string(H_x_.cols()) +
                                " columns, the variables " + std::to_string(columns));
  }

  const int pairs = static_cast<int>(rows / 2);
  block_begin_.reserve(pairs + 1);
  for (int k = 0; k < pairs; ++k) {
    block_begin_.push_back(static_cast<int>(blocks_.size()));
    for (const Block& b : variable_blocks) {
      if (!H_x_.block(2 * k, b.column, 2, b.width).isZero(0.0)) blocks_.push_back(b);
    }
  }
  block_begin_.push_back(static_cast<int>(blocks_.size()));
}

int FeatureLinearSystem::dof() const {
  return std::max(0, static_cast<int>(res_.rows() - H_f_.cols()));
}

double FeatureLinearSystem::chi_squared(const Eigen::MatrixXd& P, double sigma2) const {
  const int rows = static_cast<int>(res_.rows());
  const int pairs = rows / 2;
  const int state_size = static_cast<int>(P.rows());
  if (dof() == 0) return std::numeric_limits<double>::quiet_NaN();
  // Only the covariance rows spanned by the variables are needed.
  int first = state_size, last = 0;
  for (const auto& variable : x_order_) {
    if (variable->covariance_index() < 0 ||
        variable->covariance_index() + variable->error_dim() > state_size) {
      throw std::invalid_argument("feature system: a variable lies outside the covariance");
    }
    first = std::min(first, variable->covariance_index());
    last = std::max(last, variable->covariance_index() + variable->error_dim());
  }
  const int span = last - first;

  // PHt = P H_x^T over rows [first, last) of the state (span x rows), one row pair at a time
  // over its nonzero blocks, as sums of columns of P scaled by the block's entries: contiguous,
  // vectorized memory access.
  Eigen::MatrixXd PHt = Eigen::MatrixXd::Zero(span, rows);
  for (int k = 0; k < pairs; ++k) {
    for (int i = block_begin_[k]; i < block_begin_[k + 1]; ++i) {
      const Block& b = blocks_[i];
      for (int j = 0; j < b.width; ++j) {
        const auto P_j = P.col(b.covariance_index + j).segment(first, span);
        PHt.col(2 * k) += H_x_(2 * k, b.column + j) * P_j;
        PHt.col(2 * k + 1) += H_x_(2 * k + 1, b.column + j) * P_j;
      }
    }
  }
  // S = H_x PHt + sigma^2 I on its lower triangle, 2x2 blocks over the nonzero blocks of H_x.
  Eigen::MatrixXd S(rows, rows);
  for (int l = 0; l < pairs; ++l) {
    for (int m = l; m < pairs; ++m) {
      Eigen::Matrix2d S_ml = Eigen::Matrix2d::Zero();
      for (int i = block_begin_[m]; i < block_begin_[m + 1]; ++i) {
        const Block& b = blocks_[i];
        with_width(b.width, [&](auto width) {
          constexpr int W = decltype(width)::value;
          S_ml.noalias() +=
              block<2, W>(H_x_, 2 * m, b.column, 2, b.width)
                  .lazyProduct(block<W, 2>(PHt, b.covariance_index - first, 2 * l, b.width, 2));
        });
      }
      S.block<2, 2>(2 * m, 2 * l) = S_ml;
    }
  }
  S.diagonal().array() += sigma2;
  const Eigen::LLT<Eigen::MatrixXd, Eigen::Lower> llt(S);
  if (llt.info() != Eigen::Success) return std::numeric_limits<double>::quiet_NaN();

  // With L L^T = S: w = L^-1 r, W = L^-1 H_f, so r^T S^-1 r = w^T w, b = W^T w and
  // H_f^T S^-1 H_f = W^T W.
  Eigen::VectorXd w = res_;
  llt.matrixL().solveInPlace(w);
  Eigen::MatrixXd W = H_f_;
  llt.matrixL().solveInPlace(W);
  const Eigen::VectorXd b = W.transpose() * w;
  const Eigen::LLT<Eigen::MatrixXd> feature(W.transpose() * W);
  if (feature.info() != Eigen::Success) return std::numeric_limits<double>::quiet_NaN();
  return w.squaredNorm() - b.dot(feature.solve(b));
}

bool FeatureLinearSystem::add_marginal_information(InformationStack& stack) const {
  const int cols = static_cast<int>(H_x_.cols());
  const int pairs = static_cast<int>(res_.rows() / 2);

  // With L L^T = H_f^T H_f, the feature's part is Y^T Y and Y^T y for Y = L^-1 H_f^T H_x and
  // y = L^-1 H_f^T r. Checked first so that a failure leaves the stack untouched.
  const Eigen::LLT<Eigen::MatrixXd> llt(H_f_.transpose() * H_f_);
  if (llt.info() != Eigen::Success) return false;
  Eigen::MatrixXd Y = Eigen::MatrixXd::Zero(H_f_.cols(), cols);
  Eigen::VectorXd g_local = Eigen::VectorXd::Zero(cols);
  for (int k = 0; k < pairs; ++k) {
    for (int i = block_begin_[k]; i < block_begin_[k + 1]; ++i) {
      const Block& a = blocks_[i];
      const auto H_ka = H_x_.block(2 * k, a.column, 2, a.width);
      Y.middleCols(a.column, a.width).noalias() += H_f_.middleRows(2 * k, 2).transpose() * H_ka;
      g_local.segment(a.column, a.width).noalias() += H_ka.transpose() * res_.segment<2>(2 * k);
    }
  }
  llt.matrixL().solveInPlace(Y);
  Eigen::VectorXd y = H_f_.transpose() * res_;
  llt.matrixL().solveInPlace(y);
  g_local.noalias() -= Y.transpose() * y;
  if (!Y.allFinite() || !g_local.allFinite()) return false;

  // H_x^T H_x over the nonzero blocks of each row pair, then the feature's part per pair of
  // variables, straight into the stack's columns.
  const std::vector<int> global = stack.place(x_order_);
  Eigen::MatrixXd& Lambda = stack.information_matrix();
  for (int k = 0; k < pairs; ++k) {
    for (int i = block_begin_[k]; i < block_begin_[k + 1]; ++i) {
      const Block& a = blocks_[i];
      with_width(a.width, [&](auto width_a) {
        constexpr int Wa = decltype(width_a)::value;
        const auto H_ka = block<2, Wa>(H_x_, 2 * k, a.column, 2, a.width);
        for (int j = block_begin_[k]; j < block_begin_[k + 1]; ++j) {
          const Block& c = blocks_[j];
          with_width(c.width, [&](auto width_c) {
            constexpr int Wc = decltype(width_c)::value;
            block<Wa, Wc>(Lambda, global[a.variable], global[c.variable], a.width, c.width)
                .noalias() +=
                H_ka.transpose().lazyProduct(block<2, Wc>(H_x_, 2 * k, c.column, 2, c.width));
          });
        }
      });
    }
  }
  // Variables placed side by side in the stack in the order of x_order (the common case: the
  // features of one group list their clones alike) take the feature's part in one product.
  bool contiguous = !x_order_.empty();
  for (std::size_t a = 1; a < x_order_.size() && contiguous; ++a) {
    contiguous = global[a] == global[a - 1] + x_order_[a - 1]->error_dim();
  }
  if (contiguous) {
    Lambda.block(global[0], global[0], cols, cols).noalias() -= Y.transpose() * Y;
    stack.information_vector().segment(global[0], cols) += g_local;
    return true;
  }
  const Eigen::MatrixXd YtY = Y.transpose() * Y;
  int column_a = 0;
  for (std::size_t a = 0; a < x_order_.size(); ++a) {
    const int da = x_order_[a]->error_dim();
    stack.information_vector().segment(global[a], da) += g_local.segment(column_a, da);
    int column_b = 0;
    for (std::size_t b = 0; b < x_order_.size(); ++b) {
      const int db = x_order_[b]->error_dim();
      Lambda.block(global[a], global[b], da, db) -= YtY.block(column_a, column_b, da, db);
      column_b += db;
    }
    column_a += da;
  }
  return true;
}

}  // namespace zorvex_vio
