#include "zorvex_vio/state/state_helper.hpp"

#include <algorithm>
#include <cstdint>

#include <Eigen/Cholesky>
#include <Eigen/Jacobi>
#include <Eigen/LU>
#include <Eigen/SVD>

#include "zorvex_vio/base/check.hpp"
#include "zorvex_vio/base/chi_squared_table.hpp"
#include "zorvex_vio/base/cholesky.hpp"
#include "zorvex_vio/base/parallel_for.hpp"
#include "zorvex_vio/feat/cam_base.hpp"
#include "zorvex_vio/state/state.hpp"

namespace zorvex_vio {

namespace {

/// Smallest singular value of a new variable's Jacobian, relative to its largest, for the
/// measurements to determine it.
constexpr double kMinRelativeSingularValue = 1e-9;

/// Stacked-layout offset of each variable of an order.
std::vector<int> stacked_offsets(const StateHelper::Order& order) {
  std::vector<int> offsets;
  offsets.reserve(order.size());
  int offset = 0;
  for (const auto& variable : order) {
    offsets.push_back(offset);
    offset += variable->error_dim();
  }
  return offsets;
}

/// Sum of the error dimensions of an order.
int stacked_size(const StateHelper::Order& order) {
  int size = 0;
  for (const auto& variable : order)
    size += variable->error_dim();
  return size;
}

/// Every entry is a variance: at least zero and not a number (zero is accepted).
bool all_variances(const Eigen::VectorXd& diagonal) {
  return (diagonal.array() >= 0.0).all();
}

/// Copies the upper triangle of a square matrix into its lower triangle.
void mirror_upper_to_lower(Eigen::MatrixXd& P) {
  for (Eigen::Index c = 0; c < P.cols(); ++c) {
    for (Eigen::Index r = c + 1; r < P.rows(); ++r)
      P(r, c) = P(c, r);
  }
}

bool is_in_state(const State& state, const std::shared_ptr<Type>& variable) {
  return std::find(state.variables.begin(), state.variables.end(), variable) !=
         state.variables.end();
}

/// Consecutive rows [first, first + count) of a Jacobian.
struct RowRun {
  Eigen::Index first;
  Eigen::Index count;
};

/// Runs of consecutive rows in which the columns [column, column + width) of H are not all
/// zero. Update Jacobians are block-sparse (a landmark's rows touch its landmark and a few
/// clones), so products over these runs skip most of the work.
std::vector<RowRun> nonzero_row_runs(const Eigen::MatrixXd& H, int column, int width) {
  std::vector<RowRun> runs;
  for (Eigen::Index r = 0; r < H.rows(); ++r) {
    if (H.row(r).segment(column, width).isZero(0.0)) continue;
    if (!runs.empty() && runs.back().first + runs.back().count == r) {
      ++runs.back().count;
    } else {
      runs.push_back({r, 1});
    }
  }
  return runs;
}

/// A = P[all, H_order] * H^T, built from the column blocks of the variables H touches and, in
/// each, only from the rows where the block is nonzero.
Eigen::MatrixXd covariance_times_jacobian_transpose(const State& state,
                                                    const StateHelper::Order& H_order,
                                                    const Eigen::MatrixXd& H) {
  const Eigen::Index N = state.covariance().rows();
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(N, H.rows());
  int offset = 0;
  for (const auto& variable : H_order) {
    const int dim = variable->error_dim();
    const auto P_v = state.covariance().middleCols(variable->covariance_index(), dim);
    for (const RowRun& run : nonzero_row_runs(H, offset, dim)) {
      A.middleCols(run.first, run.count).noalias() +=
          P_v * H.block(run.first, offset, run.count, dim).transpose();
    }
    offset += dim;
  }
  return A;
}

/// Rows of the H_order variables of A, stacked: P[H_order, H_order] * H^T.
Eigen::MatrixXd stacked_rows(const Eigen::MatrixXd& A, const StateHelper::Order& order) {
  Eigen::MatrixXd out(stacked_size(order), A.cols());
  int offset = 0;
  for (const auto& variable : order) {
    out.middleRows(offset, variable->error_dim()) =
        A.middleRows(variable->covariance_index(), variable->error_dim());
    offset += variable->error_dim();
  }
  return out;
}

/// R = sigma^2 I, the noise the updaters build from one pixel sigma.
bool is_scaled_identity(const Eigen::MatrixXd& R) {
  if (R.rows() != R.cols()) return false;
  if (R.rows() == 0) return true;
  return R == R(0, 0) * Eigen::MatrixXd::Identity(R.rows(), R.cols());
}

/// Invariants of both initialisation functions: the variable is new and R = sigma^2 I (the
/// Givens rotations that split the rows rely on it).
void check_initialization_inputs(const State& state, const std::shared_ptr<Type>& new_variable,
                                 const Eigen::MatrixXd& R) {
  ZORVEX_CHECK(!is_in_state(state, new_variable));
  ZORVEX_CHECK(is_scaled_identity(R));
}

/// The covariance update's two big products run as the two tasks of a parallel loop, on one
/// thread or two with the same arithmetic: the result does not depend on the thread count.
constexpr int kUpdateTasks = 2;

/// X := X L^-T for the lower-triangular factor L held in S's lower triangle. The rows of X are
/// independent: its two halves are solved as the two tasks.
void solve_lower_transpose_on_the_right(const Eigen::MatrixXd& S, Eigen::MatrixXd& X) {
  const Eigen::Index half = X.rows() / 2;
  parallel_for(kUpdateTasks, [&](int task) {
    auto rows = task == 0 ? X.topRows(half) : X.bottomRows(X.rows() - half);
    S.transpose().triangularView<Eigen::Upper>().solveInPlace<Eigen::OnTheRight>(rows);
  });
}

/// P -= X X^T on P's upper triangle. Split at column c = N / sqrt(2), the two tasks cover equal
/// areas: columns [0, c) (a triangle), and columns [c, N) (the rectangle above the diagonal
/// block, then that block's triangle).
void subtract_upper_gram(Eigen::MatrixXd& P, const Eigen::MatrixXd& X) {
  const Eigen::Index N = P.rows();
  const auto c = static_cast<Eigen::Index>(static_cast<double>(N) * 0.7071067811865476);
  parallel_for(kUpdateTasks, [&](int task) {
    if (task == 0) {
      P.topLeftCorner(c, c).selfadjointView<Eigen::Upper>().rankUpdate(X.topRows(c), -1.0);
      return;
    }
    P.topRightCorner(c, N - c).noalias() -= X.topRows(c) * X.bottomRows(N - c).transpose();
    P.bottomRightCorner(N - c, N - c)
        .selfadjointView<Eigen::Upper>()
        .rankUpdate(X.bottomRows(N - c), -1.0);
  });
}

}  // namespace

bool StateHelper::EKFPropagation(std::shared_ptr<State> state, const Order& order_new,
                                 const Order& order_old, const Eigen::MatrixXd& Phi,
                                 const Eigen::MatrixXd& Q) {
  ZORVEX_CHECK(!order_new.empty() && !order_old.empty());
  for (std::size_t i = 0; i + 1 < order_new.size(); ++i) {
    ZORVEX_CHECK(order_new[i]->covariance_index() + order_new[i]->error_dim() ==
                 order_new[i + 1]->covariance_index());
  }
  ZORVEX_CHECK(Phi.rows() == stacked_size(order_new) && Phi.cols() == stacked_size(order_old));
  ZORVEX_CHECK(Q.rows() == Phi.rows() && Q.cols() == Phi.rows());
  if (!Phi.allFinite() || !Q.allFinite()) return false;

  Eigen::MatrixXd& P = state->mutable_covariance();
  const Eigen::Index N = P.rows();
  const Eigen::Index m = Phi.rows();
  const std::vector<int> old_offsets = stacked_offsets(order_old);

  // C = P[all, old] Phi^T: the new cross-covariance of every variable with the block.
  Eigen::MatrixXd C = Eigen::MatrixXd::Zero(N, m);
  for (std::size_t k = 0; k < order_old.size(); ++k) {
    const int dim = order_old[k]->error_dim();
    C.noalias() += P.middleCols(order_old[k]->covariance_index(), dim) *
                   Phi.middleCols(old_offsets[k], dim).transpose();
  }

  // M = Phi P[old, old] Phi^T + Q, with Q read from its upper triangle.
  Eigen::MatrixXd M = Q.selfadjointView<Eigen::Upper>();
  for (std::size_t k = 0; k < order_old.size(); ++k) {
    const int dim = order_old[k]->error_dim();
    M.noalias() +=
        Phi.middleCols(old_offsets[k], dim) * C.middleRows(order_old[k]->covariance_index(), dim);
  }

  // The rest of P is untouched, so the new block's variances decide whether P is still one.
  if (!C.allFinite() || !all_variances(M.diagonal())) return false;

  const int start = order_new.front()->covariance_index();
  P.middleRows(start, m) = C.transpose();
  P.middleCols(start, m) = C;
  P.block(start, start, m, m) = M;
  return true;
}

bool StateHelper::EKFUpdate(std::shared_ptr<State> state, const Order& H_order,
                            const Eigen::MatrixXd& H, const Eigen::VectorXd& res,
                            const Eigen::MatrixXd& R, const std::shared_ptr<Type>& keep) {
  if (!H.allFinite() || !res.allFinite() || !R.allFinite()) return false;

  Eigen::MatrixXd& P = state->mutable_covariance();
  const Eigen::MatrixXd A = covariance_times_jacobian_transpose(*state, H_order, H);

  // S = H P_small H^T + R (its upper triangle is used); P_small H^T is the H_order rows of A, and
  // the product runs over the nonzero row runs of each column block of H.
  Eigen::MatrixXd S = R;
  const Eigen::MatrixXd A_small = stacked_rows(A, H_order);
  int offset = 0;
  for (const auto& variable : H_order) {
    const int dim = variable->error_dim();
    for (const RowRun& run : nonzero_row_runs(H, offset, dim)) {
      S.middleRows(run.first, run.count).noalias() +=
          H.block(run.first, offset, run.count, dim) * A_small.middleRows(offset, dim);
    }
    offset += dim;
  }
  mirror_upper_to_lower(S);
  if (!cholesky_lower_inplace(S)) return false;

  // With L L^T = S and X = A L^-T: K = A S^-1 = X L^-1, so P -= K A^T = X X^T and
  // dx = K r = X (L^-1 r). One triangular solve instead of two.
  Eigen::MatrixXd X = A;
  solve_lower_transpose_on_the_right(S, X);
  // The variances after the update, diag(P) - diag(X X^T), are tested before anything is
  // written: with a noise that is not a covariance, or rows far more precise than P can take in
  // double precision, a variance would come out negative and the state would stop being one.
  Eigen::VectorXd variances_after = P.diagonal() - X.rowwise().squaredNorm();
  if (keep) {
    variances_after.segment(keep->covariance_index(), keep->error_dim()) =
        P.diagonal().segment(keep->covariance_index(), keep->error_dim());
  }
  if (!all_variances(variances_after)) return false;
  // A kept variable (Schmidt update) has a zero gain: its estimate and its own block stay, its
  // cross-covariances change as in the full update.
  Eigen::MatrixXd kept_block;
  if (keep)
    kept_block = P.block(keep->covariance_index(), keep->covariance_index(), keep->error_dim(),
                         keep->error_dim());
  subtract_upper_gram(P, X);
  if (keep) {
    P.block(keep->covariance_index(), keep->covariance_index(), keep->error_dim(),
            keep->error_dim()) = kept_block;
  }
  mirror_upper_to_lower(P);

  Eigen::VectorXd z = res;
  S.triangularView<Eigen::Lower>().solveInPlace(z);
  Eigen::VectorXd dx = X * z;
  if (keep) dx.segment(keep->covariance_index(), keep->error_dim()).setZero();
  for (const auto& variable : state->variables) {
    variable->apply_correction(dx.segment(variable->covariance_index(), variable->error_dim()));
  }

  if (state->options.estimate_camera_intrinsics) {
    for (const auto& [camera_id, intrinsics] : state->camera_intrinsics) {
      state->camera_models.at(camera_id)->set_calibration(intrinsics->estimate());
    }
  }
  return true;
}

void StateHelper::set_initial_covariance(std::shared_ptr<State> state,
                                         const Eigen::MatrixXd& covariance, const Order& order) {
  Eigen::MatrixXd& P = state->mutable_covariance();
  const std::vector<int> offsets = stacked_offsets(order);
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (std::size_t j = 0; j < order.size(); ++j) {
      P.block(order[i]->covariance_index(), order[j]->covariance_index(), order[i]->error_dim(),
              order[j]->error_dim()) =
          covariance.block(offsets[i], offsets[j], order[i]->error_dim(), order[j]->error_dim());
    }
  }
  mirror_upper_to_lower(P);
}

Eigen::MatrixXd StateHelper::get_marginal_covariance(std::shared_ptr<State> state,
                                                     const Order& order) {
  const Eigen::MatrixXd& P = state->covariance();
  const std::vector<int> offsets = stacked_offsets(order);
  const int size = stacked_size(order);
  Eigen::MatrixXd marginal(size, size);
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (std::size_t j = 0; j < order.size(); ++j) {
      marginal.block(offsets[i], offsets[j], order[i]->error_dim(), order[j]->error_dim()) =
          P.block(order[i]->covariance_index(), order[j]->covariance_index(), order[i]->error_dim(),
                  order[j]->error_dim());
    }
  }
  return marginal;
}

Eigen::MatrixXd StateHelper::get_full_covariance(std::shared_ptr<State> state) {
  return state->covariance();
}

void StateHelper::marginalize(std::shared_ptr<State> state, std::shared_ptr<Type> marg) {
  auto& variables = state->variables;
  const auto found = std::find(variables.begin(), variables.end(), marg);
  // By identity: a sub-variable (a clone's position, the IMU's velocity) has no rows of its
  // own to remove.
  ZORVEX_CHECK(found != variables.end());

  const int index = marg->covariance_index();
  const int n = marg->error_dim();
  const Eigen::MatrixXd& P = state->covariance();
  const int N = static_cast<int>(P.rows());
  const int after = N - index - n;

  // Keep the four blocks around rows/columns [index, index + n) in their relative positions.
  Eigen::MatrixXd reduced(N - n, N - n);
  reduced.topLeftCorner(index, index) = P.topLeftCorner(index, index);
  reduced.topRightCorner(index, after) = P.topRightCorner(index, after);
  reduced.bottomLeftCorner(after, index) = P.bottomLeftCorner(after, index);
  reduced.bottomRightCorner(after, after) = P.bottomRightCorner(after, after);
  state->mutable_covariance() = std::move(reduced);

  variables.erase(found);
  for (const auto& variable : variables) {
    if (variable->covariance_index() > index) {
      variable->set_covariance_index(variable->covariance_index() - n);
    }
  }
  marg->set_covariance_index(-1);
}

std::shared_ptr<Type> StateHelper::clone(std::shared_ptr<State> state,
                                         std::shared_ptr<Type> variable_to_clone) {
  std::shared_ptr<Type> source;
  for (const auto& variable : state->variables) {
    if (variable == variable_to_clone) {
      source = variable;
    } else {
      source = variable->find_subvariable(variable_to_clone);
    }
    if (source) break;
  }
  ZORVEX_CHECK(source != nullptr);

  Eigen::MatrixXd& P = state->mutable_covariance();
  const int n = source->error_dim();
  const int N = static_cast<int>(P.rows());
  const int o = source->covariance_index();

  P.conservativeResize(N + n, N + n);
  P.block(N, 0, n, N + n).setZero();
  P.block(0, N, N, n).setZero();
  // The copy is perfectly correlated with its source.
  P.block(N, N, n, n) = P.block(o, o, n, n);
  P.block(0, N, N, n) = P.block(0, o, N, n);
  P.block(N, 0, n, N) = P.block(o, 0, n, N);

  std::shared_ptr<Type> copy = source->duplicate();
  copy->set_covariance_index(N);
  state->variables.push_back(copy);
  return copy;
}

void StateHelper::augment_clone(std::shared_ptr<State> state, const Eigen::Vector3d& last_w) {
  // The propagation moves the state time forward before each clone, so a clone at the state
  // time is a second one for the same time.
  ZORVEX_CHECK(state->clones.count(state->timestamp) == 0);

  const auto pose = std::dynamic_pointer_cast<PoseJPL>(clone(state, state->imu->pose()));
  ZORVEX_CHECK(pose != nullptr);
  state->clones[state->timestamp] = pose;

  if (state->options.estimate_time_offset) {
    // The clone stands for the IMU pose at camera time + t_d: its error moves with the
    // offset error along (angular velocity, velocity).
    Eigen::Matrix<double, 6, 1> J;
    J << last_w, state->imu->vel();
    Eigen::MatrixXd& P = state->mutable_covariance();
    const int c = state->camera_time_offset->covariance_index();
    const int q = pose->covariance_index();
    P.middleCols(q, 6) += P.col(c) * J.transpose();
    P.middleRows(q, 6) += J * P.row(c);
  }
}

void StateHelper::marginalize_old_clone(std::shared_ptr<State> state) {
  if (static_cast<int>(state->clones.size()) <= state->options.max_clones) return;
  const auto oldest = state->clones.begin();
  marginalize(state, oldest->second);
  state->clones.erase(oldest);
}

void StateHelper::marginalize_slam(std::shared_ptr<State> state) {
  auto& landmarks = state->slam_landmarks;
  for (auto it = landmarks.begin(); it != landmarks.end();) {
    if (it->second->to_marginalize) {
      marginalize(state, it->second);
      it = landmarks.erase(it);
    } else {
      ++it;
    }
  }
}

bool StateHelper::initialize(std::shared_ptr<State> state, std::shared_ptr<Type> new_variable,
                             const Order& H_order, Eigen::MatrixXd& H_R, Eigen::MatrixXd& H_L,
                             Eigen::MatrixXd& R, Eigen::VectorXd& res, double chi2_multiplier,
                             RemainingRows* remaining) {
  check_initialization_inputs(*state, new_variable, R);
  if (!H_R.allFinite() || !H_L.allFinite() || !R.allFinite() || !res.allFinite()) return false;

  const Eigen::Index m = res.rows();
  const Eigen::Index k = new_variable->error_dim();
  // Fewer rows than unknowns cannot determine the new variable.
  if (m == 0 || m < k || H_L.rows() != m || H_L.cols() != k) return false;

  // Givens rotations from the bottom up make H_L upper triangular; R = sigma^2 I is invariant.
  for (Eigen::Index n = 0; n < std::min(k, m - 1); ++n) {
    for (Eigen::Index j = m - 1; j > n; --j) {
      Eigen::JacobiRotation<double> givens;
      givens.makeGivens(H_L(j - 1, n), H_L(j, n));
      if (givens.c() == 1.0 && givens.s() == 0.0) continue;
      H_L.block(j - 1, n, 2, k - n).applyOnTheLeft(0, 1, givens.adjoint());
      H_R.block(j - 1, 0, 2, H_R.cols()).applyOnTheLeft(0, 1, givens.adjoint());
      res.block(j - 1, 0, 2, 1).applyOnTheLeft(0, 1, givens.adjoint());
    }
  }

  const Eigen::MatrixXd H_L_init = H_L.topRows(k);
  const Eigen::MatrixXd H_R_init = H_R.topRows(k);
  const Eigen::VectorXd r_init = res.head(k);
  const Eigen::MatrixXd R_init = R.topLeftCorner(k, k);
  const Eigen::Index rest = m - k;
  const Eigen::MatrixXd H_up = H_R.bottomRows(rest);
  const Eigen::VectorXd r_up = res.tail(rest);
  const Eigen::MatrixXd R_up = R.bottomRightCorner(rest, rest);

  // Gate the rows that do not involve the new variable, against the quantile of their own
  // count: the k rows spent on solving the new variable carry no test.
  if (rest > 0) {
    const Eigen::MatrixXd P_up = get_marginal_covariance(state, H_order);
    Eigen::MatrixXd S = R_up;
    S.triangularView<Eigen::Upper>() += H_up * P_up * H_up.transpose();
    const Eigen::LLT<Eigen::MatrixXd> llt(S.selfadjointView<Eigen::Upper>());
    const double chi2 = r_up.dot(llt.solve(r_up));
    const double threshold = ChiSquaredTable::quantile(static_cast<int>(rest), 0.95);
    if (!(chi2 <= chi2_multiplier * threshold)) return false;
  }

  if (!initialize_invertible(state, new_variable, H_order, H_R_init, H_L_init, R_init, r_init)) {
    return false;
  }
  if (remaining != nullptr) {
    remaining->H = H_up;
    remaining->r = r_up;
  } else if (rest > 0) {
    EKFUpdate(state, H_order, H_up, r_up, R_up);
  }
  return true;
}

bool StateHelper::initialize_invertible(std::shared_ptr<State> state,
                                        std::shared_ptr<Type> new_variable, const Order& H_order,
                                        const Eigen::MatrixXd& H_R, const Eigen::MatrixXd& H_L,
                                        const Eigen::MatrixXd& R, const Eigen::VectorXd& res) {
  check_initialization_inputs(*state, new_variable, R);
  if (!H_R.allFinite() || !H_L.allFinite() || !R.allFinite() || !res.allFinite()) return false;

  // The rows must determine every direction of the new variable: a landmark seen along a
  // direction its parameters cannot describe (a spherical one on its pole) has a singular H_L,
  // and its covariance would be infinite.
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(H_L);
  const Eigen::VectorXd singular_values = svd.singularValues();
  if (singular_values.size() == 0 ||
      !(singular_values.minCoeff() > kMinRelativeSingularValue * singular_values.maxCoeff())) {
    return false;
  }

  const Eigen::MatrixXd A = covariance_times_jacobian_transpose(*state, H_order, H_R);

  // P_LL = H_R P_small H_R^T + R, the covariance of the residual without the new variable.
  Eigen::MatrixXd P_LL = R;
  P_LL.triangularView<Eigen::Upper>() += H_R * stacked_rows(A, H_order);
  P_LL = P_LL.selfadjointView<Eigen::Upper>();

  const Eigen::MatrixXd H_L_inv = H_L.partialPivLu().inverse();

  Eigen::MatrixXd& P = state->mutable_covariance();
  const int N = static_cast<int>(P.rows());
  const int k = new_variable->error_dim();
  P.conservativeResize(N + k, N + k);
  const Eigen::MatrixXd cross = -A * H_L_inv.transpose();
  P.block(0, N, N, k) = cross;
  P.block(N, 0, k, N) = cross.transpose();
  P.block(N, N, k, k) = H_L_inv * P_LL * H_L_inv.transpose();

  // The estimate was the linearisation point; move it to the measurement's solution.
  new_variable->apply_correction(H_L_inv * res);
  new_variable->set_covariance_index(N);
  state->variables.push_back(new_variable);
  return true;
}

}  // namespace zorvex_vio
