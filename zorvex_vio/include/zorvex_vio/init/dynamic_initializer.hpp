#ifndef ZORVEX_VIO_INIT_DYNAMIC_INITIALIZER_HPP
#define ZORVEX_VIO_INIT_DYNAMIC_INITIALIZER_HPP

#include <cstddef>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

#include "zorvex_vio/base/imu_data.hpp"
#include "zorvex_vio/base/status.hpp"
#include "zorvex_vio/init/inertial_initializer_options.hpp"

namespace zorvex_vio {

class FeatureDatabase;
class IMU;
class Landmark;
class PoseJPL;
class Type;

/// Initializes the IMU state of a moving platform from the last window of feature tracks and
/// IMU samples.
///
/// One attempt:
/// 1. picks up to about `dynamic_pose_count` camera times spread over the last
///    `window_length` seconds (newest included) and the features seen at them, and preintegrates
///    the IMU between them (CpiV1, biases at their guesses);
/// 2. solves a linear system for the feature positions, the first pose's velocity and gravity
///    in the first IMU frame I0, with |g| = `gravity_magnitude` enforced through a Lagrange
///    multiplier (roots of a sixth-order polynomial);
/// 3. rotates everything into a gravity-aligned global frame (z up, yaw from
///    `rotation_from_gravity`) and refines all poses, velocities, biases and features in a
///    small batch problem (Ceres: IMU terms, robust reprojection terms, priors fixing yaw,
///    position and calibration);
/// 4. recovers the 15 x 15 covariance of the newest IMU state and inflates it.
/// Each step refuses an unusable window with the reason (see `initialize`).
///
/// Frames and units: global frame z up, gravity (0, 0, |g|) subtracted from specific force;
/// quaternions JPL (x, y, z, w) with w >= 0; seconds, metres, radians.
///
/// Not thread-safe; the VIO manager calls it with its state lock held. The solver uses
/// `solver_threads` threads internally.
class DynamicInitializer {
 public:
  /// What a successful attempt recovers.
  struct Result {
    /// The newest feature time (camera clock, s): the time the state refers to.
    double timestamp = -1.0;
    /// The IMU variable passed in (or a new one), its estimate and first estimate
    /// (q_GtoI, p = 0, v_IinG, b_g, b_a) the newest pose's.
    std::shared_ptr<IMU> imu;
    /// 15 x 15, IMU error order dtheta, dp, dv, db_g, db_a; exactly symmetric.
    Eigen::MatrixXd covariance;
    /// The variables `covariance` covers, in block order: {imu}.
    std::vector<std::shared_ptr<Type>> order;
    /// Every selected pose (q_GtoI, p_IinG) by time, in the optimized (not re-centred) frame.
    std::map<double, std::shared_ptr<PoseJPL>> clones;
    /// Every used feature as a global xyz landmark by id, in the same frame as `clones`.
    std::unordered_map<std::size_t, std::shared_ptr<Landmark>> landmarks;
  };

  /// Keeps a copy of the options and the database and IMU history shared with the
  /// initialization front.
  DynamicInitializer(const InertialInitializerOptions& options,
                     std::shared_ptr<FeatureDatabase> database,
                     std::shared_ptr<std::vector<ImuData>> imu_history);
  ~DynamicInitializer();

  /// Tries to initialize from the current window. On success fills `result`; `imu` (the
  /// filter's IMU variable, so that `result.order` names it; null creates a new one) receives
  /// the newest IMU state.
  ///
  /// Refusals, each with a detail that says what fell short and by how much:
  /// - kInvalidInput: a bias prior sigma that is not positive and finite, or a camera seen in
  ///   the window without a calibrated model and extrinsics in the options;
  /// - kNotReady: less than a window of feature data, too few tracked features, no IMU samples
  ///   before the window, too few usable camera times or features seen at two or more times;
  /// - kRefused: too little rotation, too few measurements for the unknowns, or IMU readings
  ///   that do not cover the selected camera times;
  /// - kNumericalFailure: the linear system (features and velocity undetermined, no real
  ///   gravity of the expected magnitude), the batch solver (no convergence within its
  ///   iteration and time limits) or the covariance recovery failed.
  /// `result` and `imu` are left as they were on a refusal. Each attempt with a window of data
  /// erases database measurements and IMU samples older than the window.
  Status initialize(const std::shared_ptr<IMU>& imu, Result& result);

 private:
  InertialInitializerOptions options_;
  std::shared_ptr<FeatureDatabase> database_;
  std::shared_ptr<std::vector<ImuData>> imu_history_;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_INIT_DYNAMIC_INITIALIZER_HPP
