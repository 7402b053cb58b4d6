#include "zorvex_vio/init/static_initializer.hpp"

#include <cmath>
#include <string>
#include <utility>

#include <Eigen/Geometry>

#include "zorvex_vio/feat/feature_database.hpp"
#include "zorvex_vio/state/imu.hpp"
#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {

namespace {

/// Mean specific force, mean angular rate and accelerometer spread of a run of samples.
struct HalfWindow {
  int count = 0;
  Eigen::Vector3d accel_mean = Eigen::Vector3d::Zero();
  Eigen::Vector3d gyro_mean = Eigen::Vector3d::Zero();
  /// sqrt(sum |a_i - a_mean|^2 / (n - 1)): the square root of the summed per-axis sample
  /// variances, m/s^2.
  double accel_spread = 0.0;
};

/// Statistics of the samples with lo < t <= hi.
HalfWindow half_window(const std::vector<ImuData>& history, double lo, double hi) {
  HalfWindow h;
  for (const ImuData& s : history) {
    if (s.timestamp > lo && s.timestamp <= hi) {
      h.accel_mean += s.accel;
      h.gyro_mean += s.gyro;
      ++h.count;
    }
  }
  if (h.count < 2) return h;
  h.accel_mean /= h.count;
  h.gyro_mean /= h.count;
  double sum = 0.0;
  for (const ImuData& s : history) {
    if (s.timestamp > lo && s.timestamp <= hi) sum += (s.accel - h.accel_mean).squaredNorm();
  }
  h.accel_spread = std::sqrt(sum / (h.count - 1));
  return h;
}

/// Time of the last sample with lo < t <= hi (the history is in increasing time).
double last_time_in(const std::vector<ImuData>& history, double lo, double hi) {
  double t = lo;
  for (const ImuData& s : history) {
    if (s.timestamp > lo && s.timestamp <= hi) t = s.timestamp;
  }
  return t;
}

}  // namespace

Eigen::Matrix3d rotation_from_gravity(const Eigen::Vector3d& z_in) {
  const Eigen::Vector3d z = z_in / z_in.norm();
  const Eigen::Vector3d e =
      std::abs(z.y()) <= std::abs(z.x()) ? Eigen::Vector3d::UnitY() : Eigen::Vector3d::UnitX();
  Eigen::Vector3d x = z.cross(e);
  x /= x.norm();
  Eigen::Vector3d y = z.cross(x);
  y /= y.norm();
  Eigen::Matrix3d R;
  R.col(0) = x;
  R.col(1) = y;
  R.col(2) = z;
  return R;
}

StaticInitializer::StaticInitializer(const InertialInitializerOptions& options,
                                     std::shared_ptr<FeatureDatabase> database,
                                     std::shared_ptr<std::vector<ImuData>> imu_history)
    : options_(options), database_(std::move(database)), imu_history_(std::move(imu_history)) {}

Status StaticInitializer::initialize(double& timestamp, Eigen::MatrixXd& covariance,
                                     std::vector<std::shared_ptr<Type>>& order,
                                     std::shared_ptr<IMU> imu, bool require_jerk) {
  if (!imu) return Status::Error(StatusCode::kInvalidInput, "no IMU state to initialize");
  const std::vector<ImuData>& history = *imu_history_;
  const double window = options_.window_length;
  if (history.size() < 2) {
    return Status::Error(StatusCode::kNotReady,
                         describe("static initialization needs ", window,
                                  " s of IMU readings, have ", history.size(), " reading(s)"));
  }
  const double newest = history.back().timestamp;
  const double span = newest - history.front().timestamp;
  if (!(span >= window)) {
    return Status::Error(StatusCode::kNotReady, describe("static initialization needs ", window,
                                                         " s of IMU readings, have ", span, " s"));
  }

  // Newer half: (newest - window / 2, newest]; older half: (newest - window,
  // newest - window / 2]. Only the older half feeds the estimate: with require_jerk the newer
  // one is where the motion starts.
  const double split = newest - 0.5 * window;
  const HalfWindow newer = half_window(history, split, newest);
  const HalfWindow older = half_window(history, newest - window, split);
  if (newer.count < 2 || older.count < 2) {
    return Status::Error(StatusCode::kNotReady,
                         describe("static initialization needs two IMU readings in each half of "
                                  "the window, have ",
                                  older.count, " (older) and ", newer.count, " (newer)"));
  }

  const double threshold = options_.imu_excitation_threshold;
  const bool accepted = require_jerk
                            ? (newer.accel_spread >= threshold && older.accel_spread <= threshold)
                            : (newer.accel_spread <= threshold && older.accel_spread <= threshold);
  if (!accepted) {
    return Status::Error(
        StatusCode::kRefused,
        describe(require_jerk ? "no start of motion in the IMU readings"
                              : "the IMU readings are not at rest",
                 ": accelerometer spread ", older.accel_spread, " m/s^2 (older half), ",
                 newer.accel_spread, " m/s^2 (newer half), threshold ", threshold, " m/s^2",
                 require_jerk ? " (the older half must stay below it, the newer reach it)"
                              : " (both halves must stay below it)"));
  }

  // At rest the accelerometer reads R_GtoI (0, 0, g) + b_a: its mean points along the global
  // vertical expressed in the IMU frame. A vanishing or non-finite mean gives no direction.
  const double accel_norm = older.accel_mean.norm();
  if (!std::isfinite(accel_norm) || accel_norm < 1e-3 || !older.gyro_mean.allFinite()) {
    return Status::Error(StatusCode::kRefused, describe("the mean specific force (", accel_norm,
                                                        " m/s^2) gives no direction of gravity"));
  }
  const Eigen::Matrix3d R_GtoI = rotation_from_gravity(older.accel_mean / accel_norm);
  const Eigen::Vector4d q_GtoI = rotation_to_quat(R_GtoI);
  const Eigen::Vector3d gravity_in_G(0.0, 0.0, options_.gravity_magnitude);
  const Eigen::Vector3d b_g = older.gyro_mean;
  const Eigen::Vector3d b_a = older.accel_mean - quat_to_rotation(q_GtoI) * gravity_in_G;

  Eigen::Matrix<double, 16, 1> x;
  x << q_GtoI, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), b_g, b_a;
  imu->set_estimate(x);
  imu->set_first_estimate(x);

  // The estimate refers to the middle of the window, the end of the averaged half.
  timestamp = last_time_in(history, newest - window, split);

  order.clear();
  order.push_back(imu);
  const int n = imu->error_dim();
  covariance = std::pow(0.02, 2) * Eigen::MatrixXd::Identity(n, n);
  covariance.block<3, 3>(0, 0) = std::pow(0.02, 2) * Eigen::Matrix3d::Identity();  // dtheta
  covariance.block<3, 3>(3, 3) = std::pow(0.05, 2) * Eigen::Matrix3d::Identity();  // dp, m
  covariance.block<3, 3>(6, 6) = std::pow(0.01, 2) * Eigen::Matrix3d::Identity();  // dv, m/s
  return Status::Ok();
}

}  // namespace zorvex_vio
