#include "zorvex_vio/update/feature_linear_system.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <Eigen/Cholesky>

#include "zorvex_vio/base/cholesky.hpp"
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

/// dst += columns * coefficients^T for a few columns, three at a time as one expression: one
/// vectorized pass down dst per three columns instead of one per column, and no packing of the
/// operands as in a general matrix product.
template <typename Dst, typename Columns, typename Coefficients>
void add_columns(Dst&& dst, const Columns& columns, const Coefficients& coefficients) {
  const Eigen::Index n = columns.cols();
  Eigen::Index j = 0;
  for (; j + 3 <= n; j += 3) {
    dst += coefficients(j) * columns.col(j) + coefficients(j + 1) * columns.col(j + 1) +
           coefficients(j + 2) * columns.col(j + 2);
  }
  for (; j < n; ++j)
    dst += coefficients(j) * columns.col(j);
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

  // Which row pairs each variable's block touches, scanning down the (contiguous) columns.
  const int pairs = static_cast<int>(rows / 2);
  const std::size_t variables = variable_blocks.size();
  std::vector<char> touched(static_cast<std::size_t>(pairs) * variables, 0);
  for (std::size_t v = 0; v < variables; ++v) {
    const Block& b = variable_blocks[v];
    for (int j = 0; j < b.width; ++j) {
      const double* column = H_x_.col(b.column + j).data();
      for (Eigen::Index r = 0; r < rows; ++r) {
        if (column[r] != 0.0) touched[static_cast<std::size_t>(r / 2) * variables + v] = 1;
      }
    }
  }
  block_begin_.reserve(pairs + 1);
  for (int k = 0; k < pairs; ++k) {
    block_begin_.push_back(static_cast<int>(blocks_.size()));
    for (std::size_t v = 0; v < variables; ++v) {
      if (touched[static_cast<std::size_t>(k) * variables + v])
        blocks_.push_back(variable_blocks[v]);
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

  // The statistic does not depend on the order of the observations. Taken in the order of
  // their first variable in the covariance, S = H_x P H_x^T + sigma^2 I is needed on its lower
  // triangle only, S(m, l) for m >= l, and column l of PHt = P H_x^T only on the rows of the
  // variables seen from observation l on: about half of PHt for a track over a window of clones.
  std::vector<int> first_rows(static_cast<std::size_t>(pairs), std::numeric_limits<int>::max());
  for (int k = 0; k < pairs; ++k) {
    for (int i = block_begin_[k]; i < block_begin_[k + 1]; ++i) {
      first_rows[static_cast<std::size_t>(k)] =
          std::min(first_rows[static_cast<std::size_t>(k)], blocks_[i].covariance_index - first);
    }
  }
  std::vector<int> order(static_cast<std::size_t>(pairs));
  for (int k = 0; k < pairs; ++k)
    order[static_cast<std::size_t>(k)] = k;
  std::stable_sort(order.begin(), order.end(), [&first_rows](int a, int b) {
    return first_rows[static_cast<std::size_t>(a)] < first_rows[static_cast<std::size_t>(b)];
  });
  // A pair without blocks keeps the sentinel and adds nothing to the suffix minimum.
  std::vector<int> rows_from(static_cast<std::size_t>(pairs));
  int suffix_min = span;
  for (int l = pairs - 1; l >= 0; --l) {
    suffix_min = std::min(suffix_min,
                          first_rows[static_cast<std::size_t>(order[static_cast<std::size_t>(l)])]);
    rows_from[static_cast<std::size_t>(l)] = suffix_min;
  }

  // PHt over rows [first, last) of the state (span x rows), one row pair at a time over its
  // nonzero blocks, as sums of columns of P scaled by the block's entries.
  struct Workspace {
    Eigen::MatrixXd PHt, S, rhs;
  };
  thread_local Workspace workspace;  // kept between features: no allocation per feature
  Eigen::MatrixXd& PHt = workspace.PHt;
  Eigen::MatrixXd& S = workspace.S;
  Eigen::MatrixXd& rhs = workspace.rhs;
  PHt.resize(span, rows);  // rows above rows_from[l] of column pair l are neither set nor read
  for (int l = 0; l < pairs; ++l) {
    const int k = order[static_cast<std::size_t>(l)];
    const int from = rows_from[static_cast<std::size_t>(l)];
    const int length = span - from;
    PHt.block(from, 2 * l, length, 2).setZero();
    for (int i = block_begin_[k]; i < block_begin_[k + 1]; ++i) {
      const Block& b = blocks_[i];
      const auto P_block = P.block(first + from, b.covariance_index, length, b.width);
      add_columns(PHt.col(2 * l).tail(length), P_block, H_x_.row(2 * k).segment(b.column, b.width));
      add_columns(PHt.col(2 * l + 1).tail(length), P_block,
                  H_x_.row(2 * k + 1).segment(b.column, b.width));
    }
  }
  // S on its lower triangle: row pair m against every row pair l <= m, S(m, l) =
  // H_x(m, block) PHt(block, l), summed over the nonzero blocks of row pair m. The 2 x width
  // block of H_x is copied once per row pair, at a fixed width, for the whole row of S.
  S.resize(rows, rows);
  for (int j = 0; j < rows; ++j)  // the lower triangle and, in the 2 x 2 diagonal blocks, above
    S.col(j).tail(rows - j + (j % 2)).setZero();
  for (int m = 0; m < pairs; ++m) {
    const int k = order[static_cast<std::size_t>(m)];
    for (int i = block_begin_[k]; i < block_begin_[k + 1]; ++i) {
      const Block& b = blocks_[i];
      with_width(b.width, [&](auto width) {
        constexpr int W = decltype(width)::value;
        const Eigen::Matrix<double, 2, W> H_mb = block<2, W>(H_x_, 2 * k, b.column, 2, b.width);
        const int row = b.covariance_index - first;
        for (int l = 0; l <= m; ++l) {
          S.block<2, 2>(2 * m, 2 * l).noalias() +=
              H_mb.lazyProduct(block<W, 2>(PHt, row, 2 * l, b.width, 2));
        }
      });
    }
  }
  S.diagonal().array() += sigma2;
  if (!cholesky_lower_inplace(S)) return std::numeric_limits<double>::quiet_NaN();

  // With L L^T = S: w = L^-1 r, W = L^-1 H_f, so r^T S^-1 r = w^T w, b = W^T w and
  // H_f^T S^-1 H_f = W^T W. Both solved at once as the columns of [W w].
  const int dim = static_cast<int>(H_f_.cols());
  rhs.resize(rows, dim + 1);
  for (int l = 0; l < pairs; ++l) {
    const int k = order[static_cast<std::size_t>(l)];
    rhs.block(2 * l, 0, 2, dim) = H_f_.middleRows(2 * k, 2);
    rhs.block<2, 1>(2 * l, dim) = res_.segment<2>(2 * k);
  }
  // Forward substitution, one column of L at a time (a rank-one update of the rows below).
  for (int j = 0; j < rows; ++j) {
    rhs.row(j) *= 1.0 / S(j, j);
    const int below = rows - j - 1;
    rhs.bottomRows(below).noalias() -= S.col(j).tail(below) * rhs.row(j);
  }
  const auto W = rhs.leftCols(dim);
  const auto w = rhs.col(dim);
  const Eigen::VectorXd b = W.transpose() * w;
  const Eigen::LLT<Eigen::MatrixXd> feature(W.transpose().lazyProduct(W));
  if (feature.info() != Eigen::Success) return std::numeric_limits<double>::quiet_NaN();
  return w.squaredNorm() - b.dot(feature.solve(b));
}

bool FeatureLinearSystem::add_marginal_information(InformationStack& stack) const {
  const int cols = static_cast<int>(H_x_.cols());
  const int pairs = static_cast<int>(res_.rows() / 2);

  // With L L^T = H_f^T H_f, the feature's part is Y^T Y and Y^T y for Y = L^-1 H_f^T H_x and
  // y = L^-1 H_f^T r. Y is kept transposed (one column per feature dimension), so that Y^T Y is
  // a product of contiguous columns. Checked first so that a failure leaves the stack untouched.
  // (The products here are lazy: for a feature of a few dimensions they beat the general
  // matrix product, which packs its operands first.)
  const Eigen::LLT<Eigen::MatrixXd> llt(H_f_.transpose().lazyProduct(H_f_));
  if (llt.info() != Eigen::Success) return false;
  Eigen::MatrixXd Yt = Eigen::MatrixXd::Zero(cols, H_f_.cols());
  Eigen::VectorXd g_local = Eigen::VectorXd::Zero(cols);
  for (int k = 0; k < pairs; ++k) {
    for (int i = block_begin_[k]; i < block_begin_[k + 1]; ++i) {
      const Block& a = blocks_[i];
      const auto H_ka = H_x_.block(2 * k, a.column, 2, a.width);
      Yt.middleRows(a.column, a.width).noalias() +=
          H_ka.transpose().lazyProduct(H_f_.middleRows(2 * k, 2));
      g_local.segment(a.column, a.width).noalias() += H_ka.transpose() * res_.segment<2>(2 * k);
    }
  }
  llt.matrixU().solveInPlace<Eigen::OnTheRight>(Yt);  // Yt L^-T
  Eigen::VectorXd y = H_f_.transpose() * res_;
  llt.matrixL().solveInPlace(y);
  g_local.noalias() -= Yt * y;
  if (!Yt.allFinite() || !g_local.allFinite()) return false;

  // H_x^T H_x over the nonzero blocks of each row pair, straight into the stack's columns, and
  // the feature's part -Y^T Y (deferred by the stack).
  const std::vector<int> global = stack.place(x_order_);
  Eigen::MatrixXd& Lambda = stack.matrix_to_add_to();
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
  stack.subtract_gram(x_order_, Yt);
  int column = 0;
  for (std::size_t a = 0; a < x_order_.size(); ++a) {
    const int d = x_order_[a]->error_dim();
    stack.information_vector().segment(global[a], d) += g_local.segment(column, d);
    column += d;
  }
  return true;
}

}  // namespace zorvex_vio
