#ifndef ZORVEX_VIO_STATE_STATE_HPP
#define ZORVEX_VIO_STATE_STATE_HPP

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

#include "zorvex_vio/feat/camera_map.hpp"
#include "zorvex_vio/state/landmark.hpp"
#include "zorvex_vio/state/imu.hpp"
#include "zorvex_vio/state/state_options.hpp"

namespace zorvex_vio {

/// The filter's whole estimate: current IMU state, sliding window of cloned IMU poses, SLAM
/// landmarks, calibration variables, and the dense covariance of the error states of every
/// variable in `variables`.
///
/// Invariants: `variables` is ordered by covariance index and tiles `covariance` without gaps;
/// every clone and landmark is also in `variables`. Calibration variables that are not estimated
/// keep index -1 and act as constants. Only StateHelper changes the covariance.
///
/// Revision: every write access to the covariance advances `revision()`. Every change of the
/// estimate (propagation, update, cloning, marginalization, initialization) also writes the
/// covariance, so a copy taken of the state at one revision is current exactly as long as the
/// revision stays the same. Revisions are unique across all states of the process.
///
/// Not thread-safe: the owner (the VIO manager) orders every access.
class State {
 public:
  /// Builds every variable and the initial covariance from the options.
  explicit State(const StateOptions& options);

  State(const State&) = delete;
  State& operator=(const State&) = delete;

  /// Number of rows (and columns) of the covariance.
  int max_covariance_size() const { return static_cast<int>(covariance_.rows()); }

  /// Covariance of the error states of `variables`.
  const Eigen::MatrixXd& covariance() const { return covariance_; }
  /// Write access to the covariance; advances the revision.
  Eigen::MatrixXd& mutable_covariance();

  /// Changes whenever the covariance (and with it the estimate) may have changed.
  std::uint64_t revision() const { return revision_; }

  /// Time of the current estimate, seconds (IMU clock); -1 until initialised.
  double timestamp = -1.0;

  StateOptions options;

  /// Current IMU state: q_GtoI, p_IinG, v_IinG, b_g, b_a.
  std::shared_ptr<IMU> imu;

  /// Cloned IMU poses (q_GtoI, p_IinG) keyed by clone time, oldest first.
  std::map<double, std::shared_ptr<PoseJPL>> clones;

  /// SLAM landmarks by feature id.
  std::unordered_map<std::size_t, std::shared_ptr<Landmark>> slam_landmarks;

  /// Camera-IMU time offset, seconds: t_imu = t_cam + offset.
  std::shared_ptr<Vec> camera_time_offset;

  /// Per camera id: rotation q_ItoC and the IMU position in the camera frame p_IinC.
  std::unordered_map<std::size_t, std::shared_ptr<PoseJPL>> camera_extrinsics;

  /// Per camera id: fx, fy, cx, cy and four distortion values.
  std::unordered_map<std::size_t, std::shared_ptr<Vec>> camera_intrinsics;

  /// Camera models by id, filled by the manager.
  CameraMap camera_models;

  /// Free entries of the gyroscope scale/axis matrix Dw (layout by imu_intrinsic_model).
  std::shared_ptr<Vec> imu_gyro_matrix;
  /// Free entries of the accelerometer scale/axis matrix Da.
  std::shared_ptr<Vec> imu_accel_matrix;
  /// Gyroscope gravity sensitivity Tg, column-major 3x3.
  std::shared_ptr<Vec> imu_gravity_sensitivity;
  /// Rotation from the gyroscope frame to the IMU frame.
  std::shared_ptr<JPLQuat> imu_gyro_rotation;
  /// Rotation from the accelerometer frame to the IMU frame.
  std::shared_ptr<JPLQuat> imu_accel_rotation;

  /// Variables in the covariance, in increasing order of covariance index.
  std::vector<std::shared_ptr<Type>> variables;

 private:
  Eigen::MatrixXd covariance_;
  std::uint64_t revision_;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_STATE_STATE_HPP
