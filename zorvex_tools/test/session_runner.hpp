#ifndef ZORVEX_TOOLS_TEST_SESSION_RUNNER_HPP
#define ZORVEX_TOOLS_TEST_SESSION_RUNNER_HPP

// Runs a simulated session through the estimator and compares what it estimated with the
// session's ground truth: the one replay loop and the one truth lookup of the end-to-end tests.
//
// Frames and conventions are the library's: the global frame is z-up with gravity (0, 0, g),
// q_GtoI is a JPL quaternion (x, y, z, w) whose four numbers are also the Hamilton quaternion of
// the body-to-world rotation, positions in m, velocities in m/s, times in s on the IMU clock.

#include <cstddef>
#include <functional>
#include <limits>
#include <vector>

#include <Eigen/Core>

#include "zorvex_sim/session.hpp"
#include "zorvex_tools/trajectory.hpp"
#include "zorvex_tools/trajectory_evaluation.hpp"
#include "zorvex_vio/core/vio_manager.hpp"
#include "zorvex_vio/state/state.hpp"

namespace zorvex_tools::testing {

/// Which IMU readings are fed before a frame.
enum class ImuBeforeFrame {
  /// The readings stamped at or before the frame: the order in which a live camera delivers.
  kUpToTheFrame,
  /// Those and the first reading after the frame: the order zorvex_replay feeds a session in,
  /// so that the propagation always has a reading on both sides of the frame.
  kThroughTheNextReading,
};

/// How a session is replayed and what is recorded of it.
struct ReplaySettings {
  ImuBeforeFrame imu_order = ImuBeforeFrame::kUpToTheFrame;
  /// Feed the left camera alone: every disparity is cleared (0 means "no right observation").
  bool mono = false;
  /// The replay ends with the last frame at most this many seconds (of frame time) past the
  /// frame that initialized the filter; infinity replays the whole session.
  double seconds_after_initialization = std::numeric_limits<double>::infinity();
  /// Record the IMU block of the covariance after every initialized frame (a marginal
  /// covariance per frame; off by default because it is not free).
  bool record_imu_covariance = false;
  /// Called after each IMU reading was fed.
  std::function<void(const zorvex_vio::ImuData&)> after_imu;
  /// Called after each frame once the filter is initialized, with the filter state.
  std::function<void(const zorvex_vio::State&)> after_frame;
};

/// The filter after one frame was fed.
struct FrameEstimate {
  double frame_time = 0.0;           ///< s, the frame's stamp
  bool accepted = false;             ///< the manager took the frame
  bool initialized = false;          ///< the filter is initialized after the frame
  bool initialized_here = false;     ///< this frame initialized it
  std::size_t imu_readings_fed = 0;  ///< IMU readings of the session fed before the frame
  double wall_ms = 0.0;              ///< wall-clock time of the frame call
  double cpu_ms = 0.0;               ///< CPU time of all the process's threads during the call
  // The IMU state; only meaningful when `initialized`.
  double state_time = -1.0;  ///< s, the time the state refers to
  Eigen::Vector4d q_GtoI = Eigen::Vector4d(0, 0, 0, 1);
  Eigen::Vector3d p_IinG = Eigen::Vector3d::Zero();
  Eigen::Vector3d v_IinG = Eigen::Vector3d::Zero();
  /// Order (dtheta, dp, dv, db_g, db_a); zero unless `record_imu_covariance`.
  Eigen::Matrix<double, 15, 15> imu_covariance = Eigen::Matrix<double, 15, 15>::Zero();
  bool zero_velocity_update = false;  ///< the frame was taken by a zero-velocity update
  std::size_t slam_landmarks = 0;     ///< landmarks in the state after the frame

  /// The filter stands at the frame's time (a frame it could not step to leaves it behind).
  bool at_frame_time() const { return initialized && state_time == frame_time; }
  /// The pose as a trajectory sample at `state_time`.
  StampedPose pose() const;
};

/// What one replay produced.
struct SessionRun {
  double first_data_time = 0.0;       ///< s, the earlier of the first IMU reading and first frame
  std::vector<FrameEstimate> frames;  ///< one per frame fed, in order
  std::size_t refused_imu = 0;        ///< IMU readings the manager did not take
  std::size_t refused_frames = 0;     ///< frames the manager did not take
  double initialized_time = -1.0;     ///< s, `VioManager::initialized_time()` at the end

  /// The frame that initialized the filter, or nullptr when it never initialized.
  const FrameEstimate* initialization() const;
};

/// Replays `session` through `vio` in time order (the IMU readings `settings.imu_order` names
/// before each frame) and records the filter after each frame.
SessionRun replay_session(zorvex_vio::VioManager& vio, const zorvex_sim::Session& session,
                          const ReplaySettings& settings = {});

/// The same through a fresh manager built with `options`.
SessionRun replay_session(const zorvex_vio::VioManagerOptions& options,
                          const zorvex_sim::Session& session, const ReplaySettings& settings = {});

/// Which recorded frames make the estimated trajectory.
enum class PoseSelection {
  /// Frames at which the filter stands at the frame time, the initializing frame included.
  kAtFrameTime,
  /// The same without the initializing frame, whose state may still be the initializer's.
  kAtFrameTimeAfterInitialization,
  /// Every frame after which the filter is initialized, stamped with its state time.
  kEveryInitializedFrame,
};

/// The estimated trajectory of a run.
Trajectory estimated_trajectory(const SessionRun& run, PoseSelection selection);

/// Ground truth at time t (IMU clock), interpolated between the two readings around it: camera
/// times fall between IMU readings, and at walking pace the nearest reading is already
/// millimetres off. Position, velocity and biases linearly, orientation along the geodesic;
/// before the first or after the last reading, that reading (with time t).
zorvex_sim::GroundTruthSample truth_at(const std::vector<zorvex_sim::GroundTruthSample>& truth,
                                       double t);

/// A trajectory sample from a position and a JPL q_GtoI.
StampedPose pose_of(double t, const Eigen::Vector3d& p_IinG, const Eigen::Vector4d& q_GtoI);

/// The true pose at time t, interpolated as `truth_at`.
StampedPose truth_pose(const std::vector<zorvex_sim::GroundTruthSample>& truth, double t);

/// An estimated trajectory against the truth at its stamps, after the position + yaw alignment
/// (the part of the pose a visual-inertial estimator cannot observe).
struct AlignedError {
  AlignmentTransform transform;  ///< maps the estimate onto the truth
  AbsoluteError error;           ///< position errors in m, rotation errors in degrees
};

/// Empty (count 0) with fewer than 3 poses, too few to align.
AlignedError posyaw_aligned_error(const Trajectory& estimate,
                                  const std::vector<zorvex_sim::GroundTruthSample>& truth);

/// Tilt (roll and pitch) error, degrees: the angle between the true and the estimated global
/// vertical seen from the IMU.
double tilt_error_deg(const Eigen::Vector4d& q_GtoI_estimate, const Eigen::Vector4d& q_GtoI_true);

}  // namespace zorvex_tools::testing

#endif  // ZORVEX_TOOLS_TEST_SESSION_RUNNER_HPP
