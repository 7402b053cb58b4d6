#ifndef ZORVEX_VIO_INIT_DYNAMIC_INITIALIZER_HPP
#define ZORVEX_VIO_INIT_DYNAMIC_INITIALIZER_HPP

#include <cstddef>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

#include "zorvex_vio/base/imu_data.hpp"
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
///
/// Frames and units: global frame z up, gravity (0, 0, |g|) subtracted from specific force;
/// quaternions JPL (x, y, z, w) with w >= 0; seconds, metres, radians.
///
/// Not thread-safe; the VIO manager calls it with its state lock held. The solver uses
/// `solver_threads` threads internally.
class DynamicInitializer {
 public:
  /// Keeps a copy of the options and the database and IMU history shared with the
  /// initialization front.
  DynamicInitializer(const InertialInitializerOptions& options,
                     std::shared_ptr<FeatureDatabase> database,
                     std::shared_ptr<std::vector<ImuData>> imu_history);
  ~DynamicInitializer();

  /// Tries to initialize from the current window. On success returns true with:
  /// - `timestamp` = the newest feature time (camera clock), the time the state refers to;
  /// - `imu` (created when empty) estimate and first estimate = (q_GtoI, p = 0, v_IinG, b_g,
  ///   b_a) of the newest pose;
  /// - `covariance` (15 x 15, IMU error order dtheta, dp, dv, db_g, db_a, exactly symmetric)
  ///   and `order` = {imu};
  /// - `clones`: every selected pose (q_GtoI, p_IinG) by time, `landmarks`: every used feature
  ///   as a global xyz landmark by id, both in the optimized (not re-centred) frame.
  /// Returns false when the window lacks time, features, parallax, rotation or IMU coverage,
  /// when the linear or the batch solution fails, or when the camera calibration in the
  /// options does not cover the cameras seen. `imu`, `clones` and `landmarks` may have been
  /// written even then. Each attempt erases database measurements and IMU samples older than
  /// the window.
  bool initialize(double& timestamp, Eigen::MatrixXd& covariance,
                  std::vector<std::shared_ptr<Type>>& order, std::shared_ptr<IMU>& imu,
                  std::map<double, std::shared_ptr<PoseJPL>>& clones,
                  std::unordered_map<std::size_t, std::shared_ptr<Landmark>>& landmarks);

 private:
  InertialInitializerOptions options_;
  std::shared_ptr<FeatureDatabase> database_;
  std::shared_ptr<std::vector<ImuData>> imu_history_;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_INIT_DYNAMIC_INITIALIZER_HPP
