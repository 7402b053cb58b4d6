#ifndef ZORVEX_VIO_STATE_STATE_HELPER_HPP
#define ZORVEX_VIO_STATE_STATE_HELPER_HPP

#include <memory>
#include <vector>

#include <Eigen/Core>

namespace zorvex_vio {

class State;
class Type;

/// The covariance side of the error-state Kalman filter. These static functions are the only
/// code that changes State::covariance and State::variables.
///
/// Terms: P is State::covariance and N its size. An *order* is a list of variables; its stacked
/// layout concatenates their error states in list order, and Jacobians passed in have their
/// columns in that layout. Orientation errors are left-multiplicative small rotation vectors
/// (JPL), positions and velocities are additive in the global frame.
///
/// Misuse by the filter's own code (a variable that is missing or already present, a duplicate
/// clone time, a misplaced order, sizes that do not match) is a broken invariant and fails a
/// ZORVEX_CHECK: continuing would publish a corrupted estimate. What the numbers themselves do
/// (residuals, Jacobians and noise holding NaN or infinity, a result whose variances would be
/// negative or not a number) is refused, returning false, before anything is changed.
class StateHelper {
 public:
  /// Measurement rows that an initialization leaves for the caller to apply.
  struct RemainingRows {
    Eigen::MatrixXd H;
    Eigen::VectorXd r;
  };

  using Order = std::vector<std::shared_ptr<Type>>;

  StateHelper() = delete;

  /// Covariance propagation of a contiguous block of variables:
  /// P[new, new] = Phi P[old, old] Phi^T + Q, P[other, new] = P[other, old] Phi^T.
  /// Phi has the stacked size of `order_new` as rows and of `order_old` as columns; only the
  /// upper triangle of Q is read. The estimates must already be propagated by the caller.
  /// Returns false and changes nothing when Phi or Q hold a non-finite value or a propagated
  /// variance would be negative or not a number. Checked invariants: neither order is empty,
  /// `order_new` is contiguous in P, Phi and Q have the orders' sizes.
  [[nodiscard]] static bool EKFPropagation(std::shared_ptr<State> state, const Order& order_new,
                                           const Order& order_old, const Eigen::MatrixXd& Phi,
                                           const Eigen::MatrixXd& Q);

  /// EKF update with residual r = H dx + n, n ~ N(0, R), H's columns in the stacked layout of
  /// `H_order`. Corrects every state variable (through cross-covariances) and, when camera
  /// intrinsics are estimated, pushes them into the camera models. Returns false and changes
  /// nothing when H, r or R hold a non-finite value, H P H^T + R is not positive definite or a
  /// variance after the update would be negative or not a number. Zero blocks of H cost
  /// nothing.
  ///
  /// With `keep`, that variable is a consider state (Schmidt update): its gain is zero, so its
  /// estimate and its own covariance block stay as they were, while its cross-covariances with
  /// the corrected variables change as in the full update. The result stays consistent; it only
  /// gives up what the measurement would have taught about `keep` through correlations.
  static bool EKFUpdate(std::shared_ptr<State> state, const Order& H_order,
                        const Eigen::MatrixXd& H, const Eigen::VectorXd& res,
                        const Eigen::MatrixXd& R, const std::shared_ptr<Type>& keep = nullptr);

  /// Writes `covariance` (stacked layout of `order`) into P and mirrors P's upper triangle into
  /// its lower one so that P stays symmetric.
  static void set_initial_covariance(std::shared_ptr<State> state,
                                     const Eigen::MatrixXd& covariance, const Order& order);

  /// Joint covariance of the variables of `order` in its stacked layout (0x0 for an empty one).
  static Eigen::MatrixXd get_marginal_covariance(std::shared_ptr<State> state, const Order& order);

  /// Copy of P.
  static Eigen::MatrixXd get_full_covariance(std::shared_ptr<State> state);

  /// Removes a variable of State::variables from P and renumbers the later ones.
  /// Checked invariant: the variable (by identity) is in State::variables.
  static void marginalize(std::shared_ptr<State> state, std::shared_ptr<Type> marg);

  /// Appends a copy of a state variable, or of a sub-variable of one, perfectly correlated
  /// with its source, and returns it. Checked invariant: the variable is found in the state.
  static std::shared_ptr<Type> clone(std::shared_ptr<State> state,
                                     std::shared_ptr<Type> variable_to_clone);

  /// Clones the IMU pose (q_GtoI, p_IinG) into State::clones at State::timestamp.
  /// `last_w` is the IMU-frame angular velocity (rad/s) at that time; with time-offset
  /// estimation the clone is made dependent on the offset through (last_w, v_IinG).
  /// Checked invariant: no clone exists at that time yet.
  static void augment_clone(std::shared_ptr<State> state, const Eigen::Vector3d& last_w);

  /// Marginalizes the oldest clone when there are more than StateOptions::max_clones.
  static void marginalize_old_clone(std::shared_ptr<State> state);

  /// Marginalizes and removes every SLAM landmark flagged `to_marginalize`.
  static void marginalize_slam(std::shared_ptr<State> state);

  /// Adds `new_variable` from a linearised measurement r = H_R dx_old + H_L dx_new + n with
  /// isotropic noise R = sigma^2 I and H_L of more (or as many) rows than columns.
  /// The system is rotated (H_R, H_L, res are changed in place) so that its first
  /// error_dim rows determine the new variable; the remaining rows are gated by a chi-squared
  /// test against `chi2_multiplier` times the 0.95 quantile for their own count (rows(res) -
  /// error_dim degrees of freedom) and then used as an EKF update. Returns false, with the state
  /// unchanged, when the gate fails, when there are fewer rows than the new variable's dimension,
  /// or when the inputs hold non-finite values or leave the new variable undetermined (see
  /// initialize_invertible). Checked invariants: the variable is not in the state yet and R is
  /// a scaled identity.
  ///
  /// With `remaining`, the gated rows are not applied but handed back there (over the columns
  /// of H_order, noise as R's), for a caller that applies the rows of several new variables as
  /// one update.
  static bool initialize(std::shared_ptr<State> state, std::shared_ptr<Type> new_variable,
                         const Order& H_order, Eigen::MatrixXd& H_R, Eigen::MatrixXd& H_L,
                         Eigen::MatrixXd& R, Eigen::VectorXd& res, double chi2_multiplier,
                         RemainingRows* remaining = nullptr);

  /// Adds `new_variable` from a square invertible H_L: x_new moves to the measurement's
  /// solution and gets the covariance H_L^-1 (H_R P H_R^T + R) H_L^-T with cross-covariance
  /// -P H_R^T H_L^-T. Returns false, with the state unchanged, when the inputs hold non-finite
  /// values or H_L is numerically singular (smallest singular value at most 1e-9 of the
  /// largest: the measurements leave a direction of the new variable undetermined). Checked
  /// invariants: the variable is not in the state yet and R is a scaled identity.
  static bool initialize_invertible(std::shared_ptr<State> state,
                                    std::shared_ptr<Type> new_variable, const Order& H_order,
                                    const Eigen::MatrixXd& H_R, const Eigen::MatrixXd& H_L,
                                    const Eigen::MatrixXd& R, const Eigen::VectorXd& res);
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_STATE_STATE_HELPER_HPP
