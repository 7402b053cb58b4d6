#ifndef ZORVEX_VIO_CORE_VIO_MANAGER_HPP
#define ZORVEX_VIO_CORE_VIO_MANAGER_HPP

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <Eigen/Core>

#include "zorvex_vio/base/feature_data.hpp"
#include "zorvex_vio/base/imu_data.hpp"
#include "zorvex_vio/base/status.hpp"
#include "zorvex_vio/base/step_profile.hpp"
#include "zorvex_vio/core/divergence_monitor.hpp"
#include "zorvex_vio/core/estimator_health.hpp"
#include "zorvex_vio/core/vio_manager_options.hpp"

namespace zorvex_vio {

class FeatureDatabase;
class InertialInitializer;
class Propagator;
class State;
class TrackBase;
class UpdaterMSCKF;
class UpdaterSLAM;
class UpdaterZeroVelocity;

/// The visual-inertial odometry estimator: a multi-state-constraint Kalman filter over a
/// sliding window of cloned IMU poses, fed with IMU samples and frames of tracked features.
///
/// Usage: construct from a `VioManagerOptions`, then call `feed_measurement_imu` for every IMU
/// sample and `feed_measurement_feature` for every camera frame, in time order, from any
/// threads. Until `initialized()` the frames go to the inertial initializer; afterwards each
/// frame runs one filter step (`do_feature_propagate_update`). The pose is predicted at the IMU
/// rate by `predict_imu_rate`; the filter state itself is read through `get_state()`.
///
/// Threads: frames are processed under the manager's state lock. IMU samples and predictions
/// never take it, so they never wait for a filter step: a sample enters the propagator's buffer
/// under a short lock of its own, and after every change of the state (filter step,
/// zero-velocity update, initialization) the manager publishes an immutable copy of what the
/// prediction needs, which the prediction picks up by an atomic load. The initializer's and the
/// zero-velocity updater's IMU histories are filled from the buffer on the frame thread.
///
/// Frames and units: the global frame has z up with gravity (0, 0, -g) acting on the body;
/// the IMU state is q_GtoI (JPL, x y z w, w >= 0), p_IinG (m), v_IinG (m/s), gyroscope and
/// accelerometer biases. All times are seconds; camera times t map to IMU times t + t_d with
/// t_d the camera-IMU time-offset estimate.
///
/// The feed operations are the estimator's door to outside data. They never throw for bad
/// measurements and never end the process because of them: a measurement that cannot be used
/// is refused (the operation returns a Status whose code and detail say why) and the estimator
/// keeps working on the good data that follows. Why the initializer has not started the filter
/// yet is kept in `initialization_status()`.
///
/// Each filter step uses the tracks that end or leave the window in one MSCKF update, keeps up
/// to `max_slam_landmarks` of the longest tracks as SLAM landmarks in the state and updates
/// them with every new observation. With `use_zero_velocity_update`, every frame is first
/// tested for standstill; a frame taken by a zero-velocity update runs no propagation, no
/// clone and no feature update.
class VioManager {
 public:
  /// Builds the state, propagator, track intake, initializer and updaters from `params`.
  /// The IMU-intrinsic fields of the kept copy are replaced by the identity. Throws
  /// std::out_of_range when a camera id below `state_options.camera_count` has no model or no
  /// extrinsics, and std::invalid_argument when a camera model is empty or uncalibrated, an
  /// extrinsic vector does not hold 7 finite values with a unit quaternion, or a size or
  /// count that the filter divides by or indexes with is not positive.
  explicit VioManager(const VioManagerOptions& params);
  ~VioManager();

  VioManager(const VioManager&) = delete;
  VioManager& operator=(const VioManager&) = delete;

  /// Takes one IMU sample into the propagator's buffer, from where the next frame also hands it
  /// to the initializer's history before initialization (afterwards to the zero-velocity
  /// updater's, while zero-velocity updates are attempted); older samples no longer needed are
  /// trimmed. Never waits for a filter step. Refused (nothing changes): a non-finite time or
  /// reading, or a reading no IMU can make (angular rate above 200 rad/s, specific force above
  /// 4000 m/s^2), kInvalidInput; a time not after the previously accepted sample's (duplicates
  /// and samples going backwards), kOutOfOrder.
  Status feed_measurement_imu(const ImuData& message);

  /// Takes one frame: hands its features to the track intake, then tries to initialize or, once
  /// initialized, runs a zero-velocity update or one filter step at the frame time. Holds the
  /// state lock.
  /// Refused (nothing changes): a non-finite time (kInvalidInput); a time before the previous
  /// accepted frame's (kOutOfOrder); every frame before the first IMU sample (kNotReady); a
  /// time more than 0.5 s after the newest IMU sample (kOutOfOrder: no inertial data reaches
  /// it, a clock jump or a stalled IMU stream); frames the track intake refuses (kInvalidInput,
  /// with the intake's own reason: mismatched lists, missing association aid, unknown cameras,
  /// too many points). A frame at the time of the previous one is taken (it adds its
  /// observations; the filter step then runs without a new propagation). A frame without
  /// points is accepted: it only runs the initialization attempt or the filter step. Returns ok
  /// for an accepted frame, whatever the initializer (see `initialization_status()`) or the
  /// filter step made of it.
  Status feed_measurement_feature(const FeatureData& message);

  /// Starts the filter from a known IMU state: imustate = (time (s), q_GtoI (x, y, z, w),
  /// p_IinG, v_IinG, b_g, b_a). Sets a small diagonal initial covariance and removes feature
  /// measurements at or before that time. Holds the state lock. Refused, changing nothing:
  /// the filter is already initialized (kRefused), a value is not finite, a bias is larger
  /// than any IMU reading or the quaternion is not of unit length (kInvalidInput).
  Status initialize_with_gt(Eigen::Matrix<double, 17, 1> imustate);

  /// A copy of the options as the manager holds them (with the identity IMU intrinsics).
  VioManagerOptions get_params() const { return params_; }
  /// True once the filter has an initial state. Safe to call from any thread.
  bool initialized() const { return is_initialized_.load(std::memory_order_acquire); }
  /// The outcome of the last initialization attempt: why the filter has not started yet
  /// (kNotReady while the data do not cover the initializer's window, kRefused when the motion
  /// or the readings do not allow a start), ok once it has. Frame thread.
  const Status& initialization_status() const { return initialization_status_; }
  /// Time of the initial state (s), -1 before initialization. Safe to call from any thread.
  double initialized_time() const { return startup_time_.load(std::memory_order_acquire); }
  /// The platform is known to have moved since initialization (frame thread).
  bool has_moved() const { return has_moved_; }
  /// The last frame was taken by a zero-velocity update (frame thread).
  bool did_zupt_update() const { return did_zupt_update_; }
  /// Updates that passed their tests but that the filter refused (non-finite values, or a
  /// covariance that is no longer positive definite), MSCKF, SLAM and zero-velocity together,
  /// and filter steps whose propagation the filter refused (its covariance would have stopped
  /// being one); each left the state as it was. A growing count means the filter is degrading.
  /// Safe to call from any thread.
  std::uint64_t refused_updates() const { return refused_updates_.load(std::memory_order_relaxed); }
  /// The estimator's condition (initializing, tracking, degraded, lost) with its reason, as
  /// the last frame left it. Safe to call from any thread.
  EstimatorHealth health() const;
  /// Times the filter was lost and started again (a new start has its own world frame: its
  /// poses do not continue the previous start's). Safe to call from any thread.
  std::uint64_t restarts() const { return restarts_.load(std::memory_order_acquire); }
  /// Where the last frame's time went, stage by stage (frame thread).
  const StepProfile& last_step_profile() const { return profile_; }

  /// IMU-rate prediction of the IMU pose at camera time `timestamp` (s) from the last filter
  /// state over the buffered IMU samples, continuing from the previous prediction until the
  /// filter state changes. Never waits for a filter step; safe to call from any thread.
  /// Outputs (filled only on success): state_plus = (q_GtoI (JPL, x y z w), p_IinG (m),
  /// velocity in the IMU frame (m/s), angular velocity of the newest sample in the IMU frame
  /// (rad/s)); covariance (12 x 12) of (orientation error, position, IMU-frame velocity,
  /// angular velocity). False before initialization (and while the filter starts again
  /// after being lost), for a non-finite time, when fewer than two IMU readings cover the
  /// interval, when the time lies more than 0.1 s past the newest IMU sample, across a gap of
  /// more than 0.1 s in the IMU stream, when the state's biases exceed any IMU reading, and when
  /// the prediction would not be finite: a prediction that succeeds is finite.
  bool predict_imu_rate(double timestamp, Eigen::Matrix<double, 13, 1>& state_plus,
                        Eigen::Matrix<double, 12, 12>& covariance);

  /// The filter state and the propagator, shared, without any lock: read the state only on the
  /// thread that feeds the frames (or while no frame is being fed).
  std::shared_ptr<State> get_state() { return state_; }
  std::shared_ptr<Propagator> get_propagator() { return propagator_; }
  /// The feature database of the track intake (it has its own lock).
  std::shared_ptr<FeatureDatabase> get_feature_database();

 private:
  /// Where the IMU histories may be trimmed: the oldest IMU time (s) still needed for a sample
  /// at a given time. Taken from the state on the frame thread, read by the IMU intake.
  struct ImuHistoryRule {
    bool before_initialization = true;
    double window_length = 0.0;
    double time_offset = 0.0;
    double oldest_clone = -1.0;
    double oldest_needed(double sample_time) const;
  };

  /// The rule for the current state. State lock held.
  ImuHistoryRule imu_history_rule() const;

  /// Hands the buffered samples not yet seen to the initializer or the zero-velocity updater.
  /// State lock held.
  void forward_imu_to_histories();

  /// After a change of the state: publishes the prediction's copy of it and the history rule.
  /// State lock held.
  void share_state();
  /// The rule as last shared, for the IMU intake.
  ImuHistoryRule shared_imu_history_rule() const;

  /// `feed_measurement_feature` after the histories are up to date. For an accepted frame,
  /// `was_initialized` says whether the filter ran before it (after a gap that lost it, it
  /// did not) and `imu_gap` is the largest IMU gap (s) since the previous one. State lock held.
  Status process_frame(const FeatureData& message, bool& was_initialized, double& imu_gap);

  /// A state as the options and the calibration make it, not yet initialized.
  std::shared_ptr<State> make_state() const;

  /// The filter was lost for `reason`: drops its state and starts the initializer again on
  /// the data that follows (tracks go on, but their measurements so far and the IMU samples
  /// buffered so far are not used by the new start). Lock held.
  void restart(const Status& reason);

  /// Judges the frame's step (after `process_frame`) and restarts a lost filter. Lock held.
  void judge_frame(const FeatureData& message, bool was_initialized, std::uint64_t refused_before,
                   double imu_gap);

  /// Copies the condition for `health()`, with the frame just taken (null: none). Lock held.
  void publish_health(const FeatureData* taken);

  /// Asks the initializer for a first state and seeds the filter with it; otherwise says why
  /// not. Lock held.
  Status try_to_initialize();

  /// One filter step at the frame time: propagate and clone, sort the tracks into update
  /// sets, run the updates, trim the database and the clone window. Lock held.
  void do_feature_propagate_update(const FeatureData& message);

  VioManagerOptions params_;
  std::shared_ptr<State> state_;
  std::shared_ptr<Propagator> propagator_;
  std::shared_ptr<TrackBase> track_intake_;
  std::shared_ptr<InertialInitializer> initializer_;
  /// Written under the state lock, read by other threads through `initialized()`.
  std::atomic<bool> is_initialized_{false};
  /// The last initialization attempt's outcome. State lock (frame thread).
  Status initialization_status_ =
      Status::Error(StatusCode::kNotReady, "no frame has reached the initializer yet");
  std::shared_ptr<UpdaterMSCKF> updater_msckf_;
  std::shared_ptr<UpdaterSLAM> updater_slam_;
  /// Exists only with `use_zero_velocity_update`.
  std::shared_ptr<UpdaterZeroVelocity> updater_zupt_;
  /// Time of the initial state (s), -1 before.
  std::atomic<double> startup_time_{-1.0};
  bool has_moved_ = false;
  /// Result of the last zero-velocity attempt.
  bool did_zupt_update_ = false;
  /// Orders the frame feeds and the initialization; IMU samples and predictions never take it.
  std::mutex state_mutex_;
  /// Orders the IMU feeds among themselves (the frame thread never takes it).
  std::mutex imu_intake_mutex_;
  /// The history rule as the frame thread last set it, read by the IMU intake. Separate
  /// atomics: a mix of an older and a newer rule only trims less for one sample.
  std::atomic<bool> imu_history_before_initialization_{true};
  std::atomic<double> imu_history_time_offset_{0.0};
  std::atomic<double> imu_history_oldest_clone_{-1.0};
  /// Time of the last accepted IMU sample (s); -infinity before the first.
  std::atomic<double> last_imu_time_;
  /// Time of the newest sample handed to the IMU histories (s). State lock.
  double last_forwarded_imu_time_;
  /// Time of the last accepted frame (s); -infinity before the first. State lock.
  double last_frame_time_;
  /// The last frame's stage times. State lock.
  StepProfile profile_;
  /// The updaters' refused updates after the last frame, for `refused_updates()`.
  std::atomic<std::uint64_t> refused_updates_{0};
  /// What the current frame's step did, for the divergence monitor. State lock.
  struct FrameOutcome {
    bool stepped = false;  ///< a filter step reached its updates
    bool zero_velocity = false;
    std::uint32_t update_candidates = 0;
    std::uint32_t updates_used = 0;
  };
  FrameOutcome frame_outcome_;
  DivergenceMonitor monitor_;
  /// Largest gap between accepted IMU samples (s) since the frame thread last took it.
  std::atomic<double> largest_imu_gap_{0.0};
  /// The condition and its reason as the frame thread judged them; why the filter was last
  /// lost (ok before that); how often it started again. State lock.
  EstimatorCondition condition_ = EstimatorCondition::kInitializing;
  Status condition_reason_;
  Status lost_reason_;
  /// Raised before `is_initialized_` falls, so that a reader that sees a new start also sees
  /// its count.
  std::atomic<std::uint64_t> restarts_{0};
  /// Consecutive starts that were lost soon after they began. State lock.
  int short_starts_ = 0;
  /// The condition as last judged, for `health()`.
  mutable std::mutex health_mutex_;
  EstimatorHealth health_;
  /// Filter steps whose propagation was refused. State lock.
  std::uint64_t refused_propagations_ = 0;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_CORE_VIO_MANAGER_HPP
