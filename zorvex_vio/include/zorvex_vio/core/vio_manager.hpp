#ifndef ZORVEX_VIO_CORE_VIO_MANAGER_HPP
#define ZORVEX_VIO_CORE_VIO_MANAGER_HPP

#include <atomic>
#include <memory>

#include <Eigen/Core>

#include "zorvex_vio/core/feature_data.hpp"
#include "zorvex_vio/core/imu_data.hpp"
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
/// frame runs one filter step (`do_feature_propagate_update`). The filter state is read through
/// `get_state()` (under `State::state_mutex`) or predicted at IMU rate through
/// `get_propagator()->fast_state_propagate`.
///
/// Frames and units: the global frame has z up with gravity (0, 0, -g) acting on the body;
/// the IMU state is q_GtoI (JPL, x y z w, w >= 0), p_IinG (m), v_IinG (m/s), gyroscope and
/// accelerometer biases. All times are seconds; camera times t map to IMU times t + t_d with
/// t_d the camera-IMU time-offset estimate.
///
/// The feed operations are the estimator's door to outside data. They never throw for bad
/// measurements and never end the process because of them: a measurement that cannot be used
/// is refused (the operation returns false) and the estimator keeps working on the good data
/// that follows.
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

  /// Takes one IMU sample into the propagator's buffer and, before initialization, into the
  /// initializer's history (afterwards into the zero-velocity updater's, while zero-velocity
  /// updates are attempted); older samples no longer needed are trimmed. Holds
  /// State::state_mutex. Refused (false, nothing changes): a non-finite time or reading, a
  /// reading no IMU can make (angular rate above 200 rad/s, specific force above 4000 m/s^2),
  /// or a time not after the previously accepted sample's (duplicates and samples going
  /// backwards).
  bool feed_measurement_imu(const ImuData& message);

  /// Takes one frame: hands its features to the track intake, then tries to initialize or, once
  /// initialized, runs a zero-velocity update or one filter step at the frame time. Holds
  /// State::state_mutex.
  /// Refused (false, nothing changes): a non-finite time, a time before the previous accepted
  /// frame's, a time more than 0.5 s after the newest IMU sample (no inertial data reaches it:
  /// a clock jump or a stalled IMU stream; also every frame before the first IMU sample), and
  /// frames the track intake refuses (mismatched lists, missing association aid, unknown
  /// cameras, too many points). A frame at the time of the previous one is taken (it adds its
  /// observations; the filter step then runs without a new propagation). A frame without
  /// points is accepted:
  /// it only runs the initialization attempt or the filter step. Returns true for an accepted
  /// frame, whatever the initializer or the filter step made of it.
  bool feed_measurement_feature(const FeatureData& message);

  /// Starts the filter from a known IMU state: imustate = (time (s), q_GtoI (x, y, z, w),
  /// p_IinG, v_IinG, b_g, b_a). Sets a small diagonal initial covariance and removes feature
  /// measurements at or before that time. Holds State::state_mutex. Returns false, changing
  /// nothing, when the filter is already initialized, a value is not finite or the quaternion
  /// is not of unit length.
  bool initialize_with_gt(Eigen::Matrix<double, 17, 1> imustate);

  /// A copy of the options as the manager holds them (with the identity IMU intrinsics).
  VioManagerOptions get_params() const { return params_; }
  /// True once the filter has an initial state. Safe to call from any thread.
  bool initialized() const { return is_initialized_.load(std::memory_order_acquire); }
  /// Time of the initial state (s), -1 before initialization. Safe to call from any thread.
  double initialized_time() const { return startup_time_.load(std::memory_order_acquire); }
  /// The platform is known to have moved since initialization (read under the state lock).
  bool has_moved() const { return has_moved_; }
  /// The last frame was taken by a zero-velocity update (read under the state lock).
  bool did_zupt_update() const { return did_zupt_update_; }

  /// The filter state and the propagator, shared; returned without taking the lock.
  std::shared_ptr<State> get_state() { return state_; }
  std::shared_ptr<Propagator> get_propagator() { return propagator_; }
  /// The feature database of the track intake (it has its own lock).
  std::shared_ptr<FeatureDatabase> get_feature_database();

 private:
  /// Asks the initializer for a first state and seeds the filter with it. Lock held.
  bool try_to_initialize();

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
  std::shared_ptr<UpdaterMSCKF> updater_msckf_;
  std::shared_ptr<UpdaterSLAM> updater_slam_;
  /// Exists only with `use_zero_velocity_update`.
  std::shared_ptr<UpdaterZeroVelocity> updater_zupt_;
  /// Time of the initial state (s), -1 before.
  std::atomic<double> startup_time_{-1.0};
  bool has_moved_ = false;
  /// Result of the last zero-velocity attempt.
  bool did_zupt_update_ = false;
  /// Time of the last accepted IMU sample and frame (s); -infinity before the first.
  double last_imu_time_;
  double last_frame_time_;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_CORE_VIO_MANAGER_HPP
