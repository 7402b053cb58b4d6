#include "zorvex_vio/update/information_stack.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include "zorvex_vio/state/type.hpp"

namespace zorvex_vio {

namespace {

/// A -= Yt Yt^T for a symmetric A: a rank-k update of the lower triangle, then mirrored.
template <typename Matrix>
void subtract_lower_gram(Matrix&& A, const Eigen::Ref<const Eigen::MatrixXd>& Yt) {
  A.template selfadjointView<Eigen::Lower>().rankUpdate(Yt, -1.0);
  const Eigen::Index n = A.rows();
  for (Eigen::Index j = 0; j + 1 < n; ++j)
    A.row(j).tail(n - j - 1) = A.col(j).tail(n - j - 1).transpose();
}

}  // namespace

InformationStack::InformationStack(int max_columns) {
  reset(max_columns);
}

void InformationStack::reset(int max_columns) {
  Lambda_.setZero(max_columns, max_columns);
  deferred_.resize(max_columns, deferred_.cols());
  deferred_count_ = 0;
  g_.setZero(max_columns);
  columns_used_ = 0;
  column_of_.clear();
  order_.clear();
}

std::vector<int> InformationStack::place(const std::vector<std::shared_ptr<Type>>& order) {
  std::vector<int> columns;
  columns.reserve(order.size());
  for (const auto& variable : order) {
    auto placed = column_of_.emplace(variable.get(), columns_used_);
    if (placed.second) {
      if (columns_used_ + variable->error_dim() > Lambda_.cols()) {
        column_of_.erase(placed.first);
        throw std::invalid_argument("information stack: more than " +
                                    std::to_string(Lambda_.cols()) + " columns");
      }
      order_.push_back(variable);
      columns_used_ += variable->error_dim();
    }
    columns.push_back(placed.first->second);
  }
  return columns;
}

void InformationStack::add(const std::vector<std::shared_ptr<Type>>& order,
                           const Eigen::Ref<const Eigen::MatrixXd>& Lambda,
                           const Eigen::Ref<const Eigen::VectorXd>& g) {
  int size = 0;
  std::vector<int> local;
  for (const auto& variable : order) {
    local.push_back(size);
    size += variable->error_dim();
  }
  if (Lambda.rows() != size || Lambda.cols() != size || g.rows() != size) {
    throw std::invalid_argument("information stack: a system of " + std::to_string(size) +
                                " columns came with a " + std::to_string(Lambda.rows()) + "x" +
                                std::to_string(Lambda.cols()) + " matrix");
  }
  const std::vector<int> global = place(order);
  for (std::size_t a = 0; a < order.size(); ++a) {
    const int da = order[a]->error_dim();
    g_.segment(global[a], da) += g.segment(local[a], da);
    for (std::size_t b = 0; b < order.size(); ++b) {
      const int db = order[b]->error_dim();
      Lambda_.block(global[a], global[b], da, db) += Lambda.block(local[a], local[b], da, db);
    }
  }
}

void InformationStack::add(const InformationStack& other) {
  const int n = other.columns_used_;
  // Stacks whose variables were placed alike (as the per-thread sums of one update are) add
  // as whole matrices.
  if (other.order_.size() <= order_.size() &&
      std::equal(other.order_.begin(), other.order_.end(), order_.begin())) {
    Lambda_.topLeftCorner(n, n) += other.Lambda_.topLeftCorner(n, n);
    g_.head(n) += other.g_.head(n);
  } else {
    add(other.order_, other.Lambda_.topLeftCorner(n, n), other.g_.head(n));
  }
  if (other.deferred_count_ > 0) {
    subtract_gram(other.order_, other.deferred_.topLeftCorner(n, other.deferred_count_));
  }
}

void InformationStack::subtract_gram(const std::vector<std::shared_ptr<Type>>& order,
                                     const Eigen::MatrixXd& Yt) {
  int size = 0;
  for (const auto& variable : order)
    size += variable->error_dim();
  if (Yt.rows() != size) {
    throw std::invalid_argument("information stack: a factor of " + std::to_string(Yt.rows()) +
                                " rows came for " + std::to_string(size) + " columns");
  }
  const std::vector<int> global = place(order);
  const int k = static_cast<int>(Yt.cols());
  if (deferred_count_ + k > deferred_.cols()) {
    // Grows geometrically; reset() keeps the memory for the next update.
    deferred_.conservativeResize(Lambda_.rows(),
                                 std::max<Eigen::Index>(2 * deferred_.cols(), deferred_count_ + k));
  }
  auto columns = deferred_.middleCols(deferred_count_, k);
  columns.setZero();
  int row = 0;
  for (std::size_t v = 0; v < order.size(); ++v) {
    const int d = order[v]->error_dim();
    columns.middleRows(global[v], d) = Yt.middleRows(row, d);
    row += d;
  }
  deferred_count_ += k;
}

void InformationStack::apply_deferred() {
  if (deferred_count_ == 0) return;
  const int n = columns_used_;
  auto Lambda = Lambda_.topLeftCorner(n, n);
  subtract_lower_gram(Lambda, deferred_.topLeftCorner(n, deferred_count_));
  deferred_count_ = 0;
}

bool InformationStack::compressed(Eigen::MatrixXd& H, Eigen::VectorXd& r,
                                  std::vector<std::shared_ptr<Type>>& order,
                                  double relative_floor) const {
  H.resize(0, 0);
  r.resize(0);
  order.clear();
  const int n = columns_used_;
  if (n == 0) return false;

  // Cholesky factorization with full diagonal pivoting, Lambda(pi, pi) = L L^T, stopped once no
  // remaining direction carries more than `relative_floor` of the largest diagonal entry
  // (Lambda is only semi-definite: a window of clones does not see its own global pose). Then
  // H = L^T applied to the permuted columns and r from L r = g(pi) give H^T H = Lambda and
  // H^T r = g. Right-looking, so that the pivots are the updated diagonal and come out in
  // decreasing order.
  Eigen::MatrixXd A = Lambda_.topLeftCorner(n, n);
  if (deferred_count_ > 0) subtract_lower_gram(A, deferred_.topLeftCorner(n, deferred_count_));
  std::vector<int> pi(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    pi[static_cast<std::size_t>(i)] = i;
  const double floor = relative_floor * A.diagonal().maxCoeff();
  if (!(floor >= 0.0) || !A.allFinite()) return false;
  int rank = 0;
  for (; rank < n; ++rank) {
    Eigen::Index pivot = 0;
    const double largest = A.diagonal().tail(n - rank).maxCoeff(&pivot);
    if (!(largest > floor) || largest <= 0.0) break;
    pivot += rank;
    if (pivot != rank) {
      A.row(rank).swap(A.row(pivot));
      A.col(rank).swap(A.col(pivot));
      std::swap(pi[static_cast<std::size_t>(rank)], pi[static_cast<std::size_t>(pivot)]);
    }
    const double d = std::sqrt(A(rank, rank));
    A(rank, rank) = d;
    const int rest = n - rank - 1;
    A.col(rank).tail(rest) /= d;
    // The whole trailing block is kept (not only a triangle): pivoting swaps rows and columns.
    A.bottomRightCorner(rest, rest).noalias() -=
        A.col(rank).tail(rest) * A.col(rank).tail(rest).transpose();
  }
  if (rank == 0) return false;

  // L is the first `rank` columns of A's lower triangle (rows in pivot order).
  const auto L = A.topLeftCorner(n, rank);
  H = Eigen::MatrixXd::Zero(rank, n);
  for (int j = 0; j < n; ++j) {
    const int rows = std::min(j + 1, rank);  // L(j, i) is zero above the diagonal
    H.col(pi[static_cast<std::size_t>(j)]).head(rows) = L.row(j).head(rows).transpose();
  }
  r.resize(rank);
  for (int i = 0; i < rank; ++i)
    r(i) = g_(pi[static_cast<std::size_t>(i)]);
  L.topLeftCorner(rank, rank).triangularView<Eigen::Lower>().solveInPlace(r);
  if (!H.allFinite() || !r.allFinite()) {
    H.resize(0, 0);
    r.resize(0);
    return false;
  }
  order = order_;
  return true;
}

}  // namespace zorvex_vio
