#include "zorvex_vio/update/updater_zero_velocity.hpp"

#include <cmath>
#include <cstddef>
#include <utility>

#include <Eigen/Cholesky>

#include "../propagation/imu_model.hpp"
#include "zorvex_vio/feat/feature.hpp"
#include "zorvex_vio/feat/feature_database.hpp"
#include "zorvex_vio/propagation/propagator.hpp"
#include "zorvex_vio/state/quat_ops.hpp"
#include "zorvex_vio/state/state.hpp"
#include "zorvex_vio/state/state_helper.hpp"
#include "zorvex_vio/update/updater_helper.hpp"

namespace zorvex_vio {

namespace {

/// Index of `time` (exact match) in a camera's measurement times, or -1.
long index_of(const std::vector<double>& times, double time) {
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (times[i] == time) return static_cast<long>(i);
  }
  return -1;
}

/// Mean pixel displacement (single precision, as stored) between two frame times over every
/// feature-camera pair observed at both; `count` is the number of such pairs.
double mean_disparity(FeatureDatabase& database, double time0, double time1, int& count) {
  count = 0;
  double sum = 0.0;
  for (const auto& feature : database.features_containing(time0, false, true)) {
    for (const auto& [camera, times] : feature->measurement_times) {
      const long i0 = index_of(times, time0);
      const long i1 = index_of(times, time1);
      if (i0 < 0 || i1 < 0) continue;
      const auto& raw = feature->measurements_raw.at(camera);
      const Eigen::Vector2f delta =
          raw[static_cast<std::size_t>(i1)] - raw[static_cast<std::size_t>(i0)];
      sum += static_cast<double>(delta.norm());
      ++count;
    }
  }
  return count > 0 ? sum / count : 0.0;
}

}  // namespace

UpdaterZeroVelocity::UpdaterZeroVelocity(const UpdaterOptions& options, const NoiseManager& noises,
                                         std::shared_ptr<FeatureDatabase> db,
                                         std::shared_ptr<Propagator> prop, double gravity_magnitude,
                                         double zupt_max_velocity, double zupt_noise_multiplier,
                                         double zupt_max_disparity)
    : options_(options),
      noise_(noises),
      database_(std::move(db)),
      propagator_(std::move(prop)),
      gravity_(0.0, 0.0, gravity_magnitude),
      zupt_max_velocity_(zupt_max_velocity),
      zupt_noise_multiplier_(zupt_noise_multiplier),
      zupt_max_disparity_(zupt_max_disparity),
      chi_squared_table_(999, 0.95) {
  noise_.recompute_squares();
}

void UpdaterZeroVelocity::feed_imu(const ImuData& message, double oldest_time) {
  imu_history_.push_back(message);
  clean_old_imu_measurements(oldest_time - 0.10);
}

void UpdaterZeroVelocity::clean_old_imu_measurements(double oldest_time) {
  if (oldest_time < 0.0) return;
  auto first_kept = imu_history_.begin();
  while (first_kept != imu_history_.end() && first_kept->timestamp < oldest_time)
    ++first_kept;
  imu_history_.erase(imu_history_.begin(), first_kept);
}

bool UpdaterZeroVelocity::try_update(std::shared_ptr<State> state, double timestamp) {
  // A run ends whenever an attempt does not lead to an update.
  const auto reject = [this](bool end_run) {
    last_zupt_time_ = 0.0;
    if (end_run) zupt_count_ = 0;
    return false;
  };
  if (imu_history_.empty() || state->timestamp == timestamp) return reject(false);

  // 1. IMU readings over [state time, frame time] on the IMU clock: the state time was reached
  //    with the offset of the previous attempt, the frame time is mapped with the current one.
  const double time_offset = state->camera_time_offset->estimate()(0, 0);
  if (!have_last_time_offset_) {
    last_time_offset_ = time_offset;
    have_last_time_offset_ = true;
  }
  const double t0 = state->timestamp + last_time_offset_;
  const double t1 = timestamp + time_offset;
  const std::vector<ImuData> readings = Propagator::select_imu_window(imu_history_, t0, t1);
  last_time_offset_ = time_offset;
  if (readings.size() < 2) return reject(false);

  // 2. Whitened zero-motion residuals, columns [dtheta (0-2), db_g (3-5), db_a (6-8)].
  const internal::ImuModel model(*state);
  const int n = static_cast<int>(readings.size());
  Eigen::MatrixXd H = Eigen::MatrixXd::Zero(6 * (n - 1), 9);
  Eigen::VectorXd res = Eigen::VectorXd::Zero(6 * (n - 1));
  const Eigen::Vector3d b_g = state->imu->bias_g();
  const Eigen::Vector3d b_a = state->imu->bias_a();
  const Eigen::Matrix3d& R_GtoI = state->imu->rotation();
  const Eigen::Matrix3d& R_GtoI_jacobian =
      state->options.use_first_estimates ? state->imu->rotation_fej() : R_GtoI;
  double dt_sum = 0.0;
  for (int i = 0; i + 1 < n; ++i) {
    const double dt = readings[i + 1].timestamp - readings[i].timestamp;
    const Eigen::Vector3d a_hat = model.corrected_accel(readings[i].accel, b_a);
    const Eigen::Vector3d w_hat = model.corrected_gyro(readings[i].gyro, b_g, a_hat);
    const double w_w = std::sqrt(dt) / noise_.gyro_noise;
    const double w_a = std::sqrt(dt) / noise_.accel_noise;
    // Gyroscope: 0 = w_hat, h = w_m - b_g  =>  d h / d b_g = -I.
    res.segment<3>(6 * i) = -w_w * w_hat;
    H.block<3, 3>(6 * i, 3) = -w_w * Eigen::Matrix3d::Identity();
    // Accelerometer: 0 = a_hat - R_GtoI g. With R_true = (I - [dtheta]x) R_est,
    // d(-R g) / d dtheta = -[R g]x and d h / d b_a = -I.
    res.segment<3>(6 * i + 3) = -w_a * (a_hat - R_GtoI * gravity_);
    H.block<3, 3>(6 * i + 3, 0) = -w_a * skew_symmetric(R_GtoI_jacobian * gravity_);
    H.block<3, 3>(6 * i + 3, 6) = -w_a * Eigen::Matrix3d::Identity();
    dt_sum += dt;
  }
  // Zero noise densities give infinite weights: such a measurement cannot be used.
  if (!H.allFinite() || !res.allFinite()) return reject(true);

  // 3. At most nine informative rows remain after an orthonormal compression.
  UpdaterHelper::measurement_compress_inplace(H, res);
  const int k = static_cast<int>(res.rows());
  if (k == 0) return reject(true);

  // 4. Inertial chi-squared test, with the bias random walk over the interval included.
  const std::vector<std::shared_ptr<Type>> variables = {
      state->imu->orientation(), state->imu->gyro_bias(), state->imu->accel_bias()};
  const Eigen::MatrixXd R_meas = zupt_noise_multiplier_ * Eigen::MatrixXd::Identity(k, k);
  Eigen::MatrixXd Q_bias = Eigen::MatrixXd::Zero(6, 6);
  Q_bias.block<3, 3>(0, 0).diagonal().setConstant(dt_sum * noise_.gyro_bias_walk_sq);
  Q_bias.block<3, 3>(3, 3).diagonal().setConstant(dt_sum * noise_.accel_bias_walk_sq);
  Eigen::MatrixXd P = StateHelper::get_marginal_covariance(state, variables);
  P.block<6, 6>(3, 3) += Q_bias;
  const Eigen::MatrixXd S = H * P * H.transpose() + R_meas;
  const double chi2 = res.dot(S.llt().solve(res));
  const double threshold = chi_squared_table_.contains(k) ? chi_squared_table_.at(k)
                                                          : ChiSquaredTable::quantile(k, 0.95);

  // 5. Image test: the tracked features barely moved since the state time.
  int pairs = 0;
  const double disparity = mean_disparity(*database_, state->timestamp, timestamp, pairs);
  const bool image_still = pairs > 20 && disparity < zupt_max_disparity_;
  const bool inertial_still = chi2 <= options_.chi_squared_multiplier * threshold &&
                              state->imu->vel().norm() <= zupt_max_velocity_;
  if (!image_still && !inertial_still) return reject(true);

  // 6. Accepted. Observations of the previous zero-velocity frame have no clone to refer to;
  //    they were only kept for this frame's image test.
  if (zupt_count_ >= 2) database_->cleanup_measurements_exact(last_zupt_time_);
  const std::vector<std::shared_ptr<Type>> biases = {state->imu->gyro_bias(),
                                                     state->imu->accel_bias()};
  StateHelper::EKFPropagation(state, biases, biases, Eigen::MatrixXd::Identity(6, 6), Q_bias);
  StateHelper::EKFUpdate(state, variables, H, res, R_meas);
  state->timestamp = timestamp;
  last_zupt_time_ = timestamp;
  zupt_count_ += 1;
  return true;
}

}  // namespace zorvex_vio
