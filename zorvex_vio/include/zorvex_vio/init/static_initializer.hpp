#ifndef ZORVEX_VIO_INIT_STATIC_INITIALIZER_HPP
#define ZORVEX_VIO_INIT_STATIC_INITIALIZER_HPP

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "zorvex_vio/base/imu_data.hpp"
#include "zorvex_vio/base/status.hpp"
#include "zorvex_vio/init/inertial_initializer_options.hpp"

namespace zorvex_vio {

class FeatureDatabase;
class IMU;
class Type;

/// Initializes the IMU state of a platform at rest from averaged IMU samples.
///
/// At rest the accelerometer measures only gravity plus its bias, so the mean specific force
/// of a quiet window gives the direction of "up" in the IMU frame (roll and pitch; yaw is
/// unobservable and chosen by `rotation_from_gravity`), and the mean angular rate is the
/// gyroscope bias. Position and velocity start at zero.
///
/// The window [newest - window_length, newest] of the shared IMU history is split in two halves
/// at its middle; each half's accelerometer spread (square root of the summed per-axis sample
/// variances, m/s^2) is compared with `imu_excitation_threshold`. Only the older half feeds the
/// estimate, and the result refers to the time of its last sample (the middle of the window).
class StaticInitializer {
 public:
  /// Keeps a copy of the options, the feature database and the IMU history shared with the
  /// initialization front (which appends to and trims the history).
  StaticInitializer(const InertialInitializerOptions& options,
                    std::shared_ptr<FeatureDatabase> database,
                    std::shared_ptr<std::vector<ImuData>> imu_history);

  /// Tries to initialize. With `require_jerk` the older half must be quiet and the newer half
  /// must show the start of motion (spread >= threshold); without it both halves must be
  /// quiet (spread <= threshold). On success returns ok and:
  /// - `imu` (estimate and first estimate) = (q_GtoI, p_IinG = 0, v_IinG = 0, b_g, b_a), with
  ///   q_GtoI aligning the mean specific force with global +z and
  ///   b_a = a_mean - R_GtoI (0, 0, gravity_magnitude);
  /// - `timestamp` = time (s) of the last sample of the older half;
  /// - `order` = {imu} and `covariance` (15 x 15, IMU error order dtheta, dp, dv, db_g, db_a)
  ///   = diag(0.02^2, 0.05^2, 0.01^2, 0.02^2, 0.02^2) per block.
  /// Touches none of the outputs and says why when: there is no `imu` (kInvalidInput), the
  /// history spans less than a window or a half holds fewer than two samples (kNotReady), the
  /// spreads fail the test or the mean specific force is too small to give a direction
  /// (kRefused).
  Status initialize(double& timestamp, Eigen::MatrixXd& covariance,
                    std::vector<std::shared_ptr<Type>>& order, std::shared_ptr<IMU> imu,
                    bool require_jerk = false);

 private:
  InertialInitializerOptions options_;
  std::shared_ptr<FeatureDatabase> database_;
  std::shared_ptr<std::vector<ImuData>> imu_history_;
};

/// Rotation R_GtoI of an IMU whose accelerometer reads gravity along the unit vector `z` (IMU
/// frame): the global vertical (0, 0, 1) maps to `z`. Yaw is fixed by choosing the global x
/// axis along z x e, with e = (0, 1, 0) when |z_y| <= |z_x| and (1, 0, 0) otherwise. The
/// columns of the result are (x, y, z) with y = z x x. `z` is re-normalised first.
Eigen::Matrix3d rotation_from_gravity(const Eigen::Vector3d& z);

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_INIT_STATIC_INITIALIZER_HPP
