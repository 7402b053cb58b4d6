#ifndef ZORVEX_VIO_PROPAGATION_PROPAGATOR_HPP
#define ZORVEX_VIO_PROPAGATION_PROPAGATOR_HPP

#include <memory>
#include <mutex>
#include <vector>

#include <Eigen/Core>

#include "zorvex_vio/base/imu_data.hpp"
#include "zorvex_vio/base/inheriting_mutex.hpp"
#include "zorvex_vio/base/status.hpp"
#include "zorvex_vio/propagation/noise_manager.hpp"

namespace zorvex_vio {

class State;

/// Moves the filter state forward in time with the IMU.
///
/// Keeps a short history of IMU samples, integrates the IMU mean and its error-state transition
/// over the samples that cover a camera interval, hands the accumulated transition to
/// StateHelper::EKFPropagation and clones the new pose. Also provides the IMU-rate prediction
/// `fast_state_propagate`, which never reads or writes the filter state itself.
///
/// Frames and conventions: the global frame G is z-up with gravity (0, 0, -g) acting on the
/// body, so an accelerometer at rest reads +g along the IMU's up axis. q_GtoI is a JPL
/// quaternion (x, y, z, w), R_k = R(q_GtoI) maps global into IMU coordinates, and orientation
/// errors are left-multiplicative: R_true = (I - [dtheta]x) R_est. Velocities and positions are
/// in G. Corrected IMU readings (IMU frame):
///   a_hat = R_acc Da (a_m - b_a),   w_hat = R_gyro Dw (w_m - b_g - Tg a_hat).
///
/// Times: samples and propagation intervals are on the IMU clock; camera times t map to
/// t + t_d with t_d = State::camera_time_offset. State::timestamp and clone times are camera
/// times.
///
/// Threads: `add_imu` and the prediction may run on one thread while the filter thread runs
/// `propagate_and_clone` and publishes prediction bases; the filter's state itself belongs to the
/// filter thread. The buffer has its own lock, held only for short copies; the prediction works
/// on an immutable published copy of the state.
class Propagator {
 public:
  /// Copies the noise record (recomputing its squares) and sets gravity = (0, 0, gravity_mag)
  /// in m/s^2.
  Propagator(const NoiseManager& noises, double gravity_mag);
  ~Propagator();

  Propagator(const Propagator&) = delete;
  Propagator& operator=(const Propagator&) = delete;

  /// Appends one sample and drops samples older than `oldest_time` - 0.1 s (nothing is dropped
  /// when that is negative). Refuses, returning false and changing nothing, a sample with a
  /// non-finite value or a time not after the newest buffered sample.
  bool add_imu(const ImuData& message, double oldest_time);

  /// Readings covering [time0, time1] with end points interpolated (or, past the last sample,
  /// extrapolated from the last two), in increasing time and at least 1e-12 s apart. Empty when
  /// fewer than two samples exist, when the interval is empty or reversed, or when it lies
  /// before the first sample.
  static std::vector<ImuData> select_imu_window(const std::vector<ImuData>& imu_data, double time0,
                                                double time1);

  /// Linear interpolation (extrapolation outside [a, b]) of two samples at `timestamp`.
  static ImuData interpolate_imu(const ImuData& a, const ImuData& b, double timestamp);

  /// Propagates the IMU state and the covariance to camera time `timestamp` and clones the new
  /// pose. Refused, changing nothing: a non-finite time (kInvalidInput), a time not after
  /// State::timestamp (kOutOfOrder), and a propagation whose covariance would stop being one
  /// (kNumericalFailure: a variance negative or not a number).
  Status propagate_and_clone(const std::shared_ptr<State>& state, double timestamp);

  /// Drops the buffered samples older than `cutoff` (IMU clock, s).
  void discard_imu_before(double cutoff);
  /// Copies of the buffered samples (all of them, or those newer than `time`, IMU clock, s),
  /// oldest first.
  std::vector<ImuData> imu_samples() const;
  std::vector<ImuData> imu_samples_after(double time) const;

  /// Publishes what the IMU-rate prediction needs from `state`: its time, time offset, IMU
  /// estimate, the IMU block of the covariance and the IMU intrinsics in use. The caller owns
  /// the state (no step changes it meanwhile); the predictions read the published copy without
  /// any lock the filter holds. Nothing happens when this revision of the state is the one
  /// already published; a new revision makes the next prediction start again from it.
  void publish_prediction_base(const State& state);

  /// IMU-rate prediction to camera time `timestamp` from the last published base, continuing
  /// from the previous call's result while no newer base has been published. Never waits for a
  /// filter step: it reads the base by an atomic load and the buffer under its own short lock.
  /// Safe to call from any thread (calls are serialised among themselves).
  /// Outputs (filled only on success): state_plus = (q_GtoI, p_IinG, R_GtoI v_IinG, w_hat of the
  /// newest reading), covariance (12 x 12) of (dtheta, dp, IMU-frame velocity, angular
  /// velocity). Returns false, leaving the outputs and the running prediction as they were, when
  /// nothing has been published, the time is not finite, fewer than two readings cover the
  /// interval, the time lies more than 0.1 s past the newest sample, two successive readings are
  /// more than 0.1 s apart (lost samples), the base's biases exceed any IMU reading, or the
  /// result is not finite or has a negative variance.
  bool fast_state_propagate(double timestamp, Eigen::Matrix<double, 13, 1>& state_plus,
                            Eigen::Matrix<double, 12, 12>& covariance);

  /// As above, for a caller that owns `state` and runs the filter itself (replays, tests):
  /// publishes the state's base first when its revision changed.
  bool fast_state_propagate(const std::shared_ptr<State>& state, double timestamp,
                            Eigen::Matrix<double, 13, 1>& state_plus,
                            Eigen::Matrix<double, 12, 12>& covariance);

  /// One IMU interval [a, b]: advances the IMU estimate (and its first estimate) and returns
  /// the interval's transition F and discrete noise Qd of the propagated block (15, 30 or 39
  /// rows, see `propagated_block_size`). `bridges_gap`: the interval spans lost samples (or
  /// runs past the last one), so its readings are only a guess and its noise grows with it.
  void predict_and_compute(const std::shared_ptr<State>& state, const ImuData& data_minus,
                           const ImuData& data_plus, Eigen::MatrixXd& F, Eigen::MatrixXd& Qd,
                           bool bridges_gap = false);

  /// Discrete (zero-order hold) mean integration with constant corrected inputs.
  void predict_mean_discrete(const std::shared_ptr<State>& state, double dt,
                             const Eigen::Vector3d& w_hat, const Eigen::Vector3d& a_hat,
                             Eigen::Vector4d& new_q, Eigen::Vector3d& new_v,
                             Eigen::Vector3d& new_p) const;

  /// Fourth-order Runge-Kutta with inputs varying linearly from (w_hat1, a_hat1) to
  /// (w_hat2, a_hat2) across the interval.
  void predict_mean_rk4(const std::shared_ptr<State>& state, double dt,
                        const Eigen::Vector3d& w_hat1, const Eigen::Vector3d& a_hat1,
                        const Eigen::Vector3d& w_hat2, const Eigen::Vector3d& a_hat2,
                        Eigen::Vector4d& new_q, Eigen::Vector3d& new_v,
                        Eigen::Vector3d& new_p) const;

  /// Closed-form integration of constant inputs using the integrals of `compute_Xi_sum`.
  void predict_mean_analytic(const std::shared_ptr<State>& state, double dt,
                             const Eigen::Vector3d& w_hat, const Eigen::Vector3d& a_hat,
                             Eigen::Vector4d& new_q, Eigen::Vector3d& new_v, Eigen::Vector3d& new_p,
                             const Eigen::Matrix<double, 3, 18>& Xi_sum) const;

  /// Closed-form integrals of constant inputs over dt, six 3x3 blocks side by side:
  /// [dR | Xi_1 | Xi_2 | Jr | Xi_3 | Xi_4] with dR = exp(-w_hat dt) (= R_{k+1} R_k^T),
  /// Xi_1 = int_0^dt exp([w_hat]x s) ds, Xi_2 its integral, Jr the right Jacobian of
  /// -w_hat dt, and Xi_3, Xi_4 the sensitivities of Xi_1 a_hat, Xi_2 a_hat to w_hat.
  static void compute_Xi_sum(const std::shared_ptr<State>& state, double dt,
                             const Eigen::Vector3d& w_hat, const Eigen::Vector3d& a_hat,
                             Eigen::Matrix<double, 3, 18>& Xi_sum);

  /// Transition F (n x n) and noise map G (n x 12: gyro noise, accel noise, gyro bias walk,
  /// accel bias walk) of the discrete integration; F and G must be sized and zeroed by the
  /// caller. w_hat, a_hat are the corrected mean inputs, w_raw, a_raw the mean inputs before
  /// Dw, Da and the sensor rotations; new_q, new_v, new_p the propagated mean.
  void compute_F_and_G_discrete(const std::shared_ptr<State>& state, double dt,
                                const Eigen::Vector3d& w_hat, const Eigen::Vector3d& a_hat,
                                const Eigen::Vector3d& w_raw, const Eigen::Vector3d& a_raw,
                                const Eigen::Vector4d& new_q, const Eigen::Vector3d& new_v,
                                const Eigen::Vector3d& new_p, Eigen::MatrixXd& F,
                                Eigen::MatrixXd& G) const;

  /// As `compute_F_and_G_discrete`, with the closed-form sensitivities of `Xi_sum`.
  void compute_F_and_G_analytic(const std::shared_ptr<State>& state, double dt,
                                const Eigen::Vector3d& w_hat, const Eigen::Vector3d& a_hat,
                                const Eigen::Vector3d& w_raw, const Eigen::Vector3d& a_raw,
                                const Eigen::Vector4d& new_q, const Eigen::Vector3d& new_v,
                                const Eigen::Vector3d& new_p,
                                const Eigen::Matrix<double, 3, 18>& Xi_sum, Eigen::MatrixXd& F,
                                Eigen::MatrixXd& G) const;

  /// d(Dw w)/d(six parameters of Dw) for the state's imu_intrinsic_model (3 x 6).
  static Eigen::MatrixXd compute_H_Dw(const std::shared_ptr<State>& state,
                                      const Eigen::Vector3d& w_uncorrected);
  /// d(Da a)/d(six parameters of Da) (3 x 6).
  static Eigen::MatrixXd compute_H_Da(const std::shared_ptr<State>& state,
                                      const Eigen::Vector3d& a_uncorrected);
  /// d(Tg a)/d(column-major entries of Tg) (3 x 9).
  static Eigen::MatrixXd compute_H_Tg(const std::shared_ptr<State>& state,
                                      const Eigen::Vector3d& a_inI);

  /// Rows of the propagated block: 15 (IMU), 30 with IMU intrinsics, 39 with gravity
  /// sensitivity as well.
  static int propagated_block_size(const State& state);

  /// Noise densities (squares recomputed at construction).
  const NoiseManager& noise() const { return imu_noise_; }
  /// Gravity (0, 0, g) in the global frame, m/s^2.
  const Eigen::Vector3d& gravity() const { return gravity_; }

 private:
  /// What the IMU-rate prediction starts from (immutable once published) and the prediction
  /// carried forward from call to call.
  struct PredictionBase;
  struct RunningPrediction;

  /// Readings covering [time0, time1] of the buffer (see `select_imu_window`), taken under the
  /// buffer's lock, and the time of the newest buffered sample (IMU clock, s; -inf when the
  /// buffer is empty).
  std::vector<ImuData> buffered_window(double time0, double time1, double& newest_time) const;

  NoiseManager imu_noise_;
  Eigen::Vector3d gravity_;

  /// Recent IMU samples, strictly increasing in time. Its lock is only ever held to append,
  /// trim or copy out a window, never during an integration; it inherits priority, so a
  /// real-time IMU thread never waits for a preempted filter thread.
  mutable InheritingMutex imu_buffer_mutex_;
  std::vector<ImuData> imu_buffer_;

  /// Time offset in force at the end of the previous propagation (filter step only).
  double last_time_offset_ = 0.0;
  bool have_last_time_offset_ = false;

  /// The latest published base. Its lock is held only to copy or swap the pointer (an atomic
  /// swap, with priority inheritance), so that a prediction never waits for the filter.
  mutable InheritingMutex prediction_base_mutex_;
  std::shared_ptr<const PredictionBase> prediction_base_;
  /// Serialises predictions among themselves (the filter never takes it) and guards
  /// `running_`.
  std::mutex prediction_mutex_;
  std::unique_ptr<RunningPrediction> running_;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_PROPAGATION_PROPAGATOR_HPP
