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

/// Standard deviation (px per axis) of the image motion all tracked features share at rest.
constexpr double kCommonFlowSigma = 0.1;

/// Index of `time` (exact match) in a camera's measurement times, or -1.
long index_of(const std::vector<double>& times, double time) {
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (times[i] == time) return static_cast<long>(i);
  }
  return -1;
}

/// Feature displacement between two frame times (pixels as stored, single precision).
struct ImageMotion {
  /// Feature-camera pairs observed at both times, and the mean length of their displacements
  /// (px).
  int pairs = 0;
  double mean_length = 0.0;
  /// Features observed at both times in some camera; the mean of their displacements (px, each
  /// feature's averaged over its cameras, whose errors are correlated: a stereo feature's right
  /// position is its left one shifted by a disparity) and its squared Mahalanobis length under
  /// the features' scatter: large when the features flow together rather than jitter.
  int features = 0;
  Eigen::Vector2d mean_flow = Eigen::Vector2d::Zero();
  double flow_significance = 0.0;
};

ImageMotion image_motion(FeatureDatabase& database, double time0, double time1) {
  ImageMotion m;
  Eigen::Vector2d sum = Eigen::Vector2d::Zero();
  Eigen::Matrix2d sum_sq = Eigen::Matrix2d::Zero();
  double length_sum = 0.0;
  for (const auto& feature : database.features_containing(time0, false, true)) {
    Eigen::Vector2d feature_sum = Eigen::Vector2d::Zero();
    int feature_pairs = 0;
    for (const auto& [camera, times] : feature->measurement_times) {
      const long i0 = index_of(times, time0);
      const long i1 = index_of(times, time1);
      if (i0 < 0 || i1 < 0) continue;
      const auto& raw = feature->measurements_raw.at(camera);
      const Eigen::Vector2d delta =
          (raw[static_cast<std::size_t>(i1)] - raw[static_cast<std::size_t>(i0)]).cast<double>();
      length_sum += delta.norm();
      feature_sum += delta;
      ++feature_pairs;
    }
    if (feature_pairs == 0) continue;
    m.pairs += feature_pairs;
    const Eigen::Vector2d delta = feature_sum / feature_pairs;
    sum += delta;
    sum_sq += delta * delta.transpose();
    ++m.features;
  }
  if (m.pairs > 0) m.mean_length = length_sum / m.pairs;
  if (m.features < 2) return m;
  const double n = m.features;
  m.mean_flow = sum / n;
  // Covariance of the mean: the features' scatter over n, plus an error all features share
  // (a whole image shifted by vibration, exposure or the tracker's frame-level bias), which no
  // number of features averages away.
  const Eigen::Matrix2d scatter = (sum_sq - n * m.mean_flow * m.mean_flow.transpose()) / (n - 1);
  const Eigen::Matrix2d mean_covariance =
      scatter / n + kCommonFlowSigma * kCommonFlowSigma * Eigen::Matrix2d::Identity();
  m.flow_significance = m.mean_flow.dot(mean_covariance.ldlt().solve(m.mean_flow));
  return m;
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
      chi_squared_table_(999, 0.95) {}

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
  const auto reject = [this, &state](bool end_run) {
    // A run's flow reference that is neither a clone nor the state time (from which the normal
    // step goes on) has no more use.
    if (end_run && zupt_count_ > 0 && flow_reference_time_ != state->timestamp &&
        state->clones.count(flow_reference_time_) == 0) {
      database_->cleanup_measurements_exact(flow_reference_time_);
    }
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

  // 2. Whitened zero-motion residuals of the IMU, columns [dtheta (0-2), db_g (3-5),
  //    db_a (6-8)].
  const internal::ImuModel model(*state);
  const int n = static_cast<int>(readings.size());
  Eigen::MatrixXd H_imu = Eigen::MatrixXd::Zero(6 * (n - 1), 9);
  Eigen::VectorXd res_imu = Eigen::VectorXd::Zero(6 * (n - 1));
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
    res_imu.segment<3>(6 * i) = -w_w * w_hat;
    H_imu.block<3, 3>(6 * i, 3) = -w_w * Eigen::Matrix3d::Identity();
    // Accelerometer: 0 = a_hat - R_GtoI g. With R_true = (I - [dtheta]x) R_est,
    // d(-R g) / d dtheta = -[R g]x and d h / d b_a = -I.
    res_imu.segment<3>(6 * i + 3) = -w_a * (a_hat - R_GtoI * gravity_);
    H_imu.block<3, 3>(6 * i + 3, 0) = -w_a * skew_symmetric(R_GtoI_jacobian * gravity_);
    H_imu.block<3, 3>(6 * i + 3, 6) = -w_a * Eigen::Matrix3d::Identity();
    dt_sum += dt;
  }
  // Zero noise densities give infinite weights: such a measurement cannot be used.
  if (!H_imu.allFinite() || !res_imu.allFinite()) return reject(true);
  // At most nine informative rows remain after an orthonormal compression.
  UpdaterHelper::measurement_compress_inplace(H_imu, res_imu);
  const int k_imu = static_cast<int>(res_imu.rows());
  if (k_imu == 0) return reject(true);

  // 3. Zero velocity at the frame time, v_true = v_est + dv = 0, whitened by the velocity that
  //    the accelerometer's white noise builds up over the interval (m/s): the same scale as the
  //    accelerometer rows, so that `zupt_noise_multiplier` inflates all rows alike.
  const double w_v = 1.0 / (noise_.accel_noise * std::sqrt(dt_sum));
  const Eigen::Vector3d res_velocity = -w_v * state->imu->vel();
  if (!std::isfinite(w_v) || !res_velocity.allFinite()) return reject(true);

  // 4. The skipped interval [state time, frame time], as a body at rest would propagate it:
  //    orientation, position and velocity keep their estimates (Phi = I), the white noise of
  //    the gyroscope and the accelerometer widens orientation and velocity, and the biases walk.
  //    The position is neither moved nor widened: at rest it does not change.
  Eigen::Matrix<double, 15, 15> Q_rest = Eigen::Matrix<double, 15, 15>::Zero();
  Q_rest.block<3, 3>(0, 0).diagonal().setConstant(dt_sum * noise_.gyro_noise_sq());
  Q_rest.block<3, 3>(6, 6).diagonal().setConstant(dt_sum * noise_.accel_noise_sq());
  Q_rest.block<3, 3>(9, 9).diagonal().setConstant(dt_sum * noise_.gyro_bias_walk_sq());
  Q_rest.block<3, 3>(12, 12).diagonal().setConstant(dt_sum * noise_.accel_bias_walk_sq());
  const std::vector<std::shared_ptr<Type>> variables = {
      state->imu->orientation(), state->imu->velocity(), state->imu->gyro_bias(),
      state->imu->accel_bias()};
  Eigen::MatrixXd P = StateHelper::get_marginal_covariance(state, variables);
  for (const int block : {0, 1, 2, 3}) {
    const int in_imu = block == 0 ? 0 : 3 * (block + 1);  // skip the position rows
    P.block<3, 3>(3 * block, 3 * block) += Q_rest.block<3, 3>(in_imu, in_imu);
  }

  // 5. Chi-squared tests against the predicted covariance. The IMU rows alone: the body neither
  //    rotates nor accelerates. The velocity rows alone: the velocity estimate is consistent
  //    with rest given its uncertainty. A slow, steady walk passes the first (the accelerometer
  //    senses gravity only) but not the second once its speed is known.
  const Eigen::MatrixXd R_imu = zupt_noise_multiplier_ * Eigen::MatrixXd::Identity(k_imu, k_imu);
  Eigen::MatrixXd H_imu_full = Eigen::MatrixXd::Zero(k_imu, 12);
  H_imu_full.leftCols<3>() = H_imu.leftCols<3>();
  H_imu_full.rightCols<6>() = H_imu.rightCols<6>();
  const Eigen::LLT<Eigen::MatrixXd> S_imu(H_imu_full * P * H_imu_full.transpose() + R_imu);
  const Eigen::Matrix3d S_velocity =
      w_v * w_v * P.block<3, 3>(3, 3) + zupt_noise_multiplier_ * Eigen::Matrix3d::Identity();
  const Eigen::LLT<Eigen::Matrix3d> S_velocity_llt(S_velocity);
  if (S_imu.info() != Eigen::Success || S_velocity_llt.info() != Eigen::Success) {
    return reject(true);
  }
  const double chi2_imu = res_imu.dot(S_imu.solve(res_imu));
  const double chi2_velocity = res_velocity.dot(S_velocity_llt.solve(res_velocity));
  const auto threshold = [this](int dof) {
    return options_.chi_squared_multiplier * (chi_squared_table_.contains(dof)
                                                  ? chi_squared_table_.at(dof)
                                                  : ChiSquaredTable::quantile(dof, 0.95));
  };
  // A moving platform ends the attempt here: the image tests below scan the feature database.
  if (!(chi2_imu <= threshold(k_imu) && chi2_velocity <= threshold(3))) return reject(true);

  // 6. Image test, as between the state time and the frame: more than 20 feature observations
  //    moved less than `zupt_max_disparity` px on average. When it fails (fast features, or
  //    pixel noise above that), a small speed estimate has to do instead.
  const ImageMotion image = image_motion(*database_, state->timestamp, timestamp);
  const bool image_at_rest = image.pairs > kMinFeatures && image.mean_length < zupt_max_disparity_;
  const bool slow = state->imu->vel().norm() <= zupt_max_velocity_;
  if (!image_at_rest && !slow) return reject(true);

  // 7. The features flowing together vetoes standstill: pixel noise scatters them around a
  //    zero mean, while a slow glide or turn shifts them all alike. The flow is measured from a
  //    reference frame over a span long enough for a glide's flow to grow well beyond the noise,
  //    even when its features move well under a pixel per frame and its speed was taken for
  //    zero. A new run measures from the newest clone at least kFlowLookback old; once accepted,
  //    its first frame is the reference while the run lasts (what moved before the run began,
  //    the end of a deceleration, is not held against it). Without such a clone (after
  //    initialization), or when the reference has lost its tracks, this frame measures from the
  //    state time and that frame becomes the reference.
  double reference = state->timestamp;
  ImageMotion flow = image;
  if (zupt_count_ > 0) {
    reference = flow_reference_time_;
    if (reference != state->timestamp) flow = image_motion(*database_, reference, timestamp);
  } else {
    int candidates = 0;
    for (auto it = state->clones.rbegin(); it != state->clones.rend() && candidates < 3; ++it) {
      if (it->first > timestamp - kFlowLookback) continue;
      ++candidates;
      ImageMotion since_clone = image_motion(*database_, it->first, timestamp);
      if (since_clone.features > kMinFeatures) {
        reference = it->first;
        flow = since_clone;
        break;
      }
    }
  }
  double next_reference = reference;
  if (flow.features <= kMinFeatures) {
    flow = image;
    next_reference = state->timestamp;
  }
  const bool image_flows = flow.features > kMinFeatures &&
                           flow.mean_flow.norm() > kMinFlowFraction * zupt_max_disparity_ &&
                           flow.flow_significance > kFlowSignificance;
  if (image_flows) return reject(true);
  if (zupt_count_ == 0) next_reference = timestamp;

  // 8. Accepted: the skipped interval, then one update with the IMU and the velocity rows.
  Eigen::MatrixXd H = Eigen::MatrixXd::Zero(k_imu + 3, 12);
  Eigen::VectorXd res(k_imu + 3);
  H.topRows(k_imu) = H_imu_full;
  H.block<3, 3>(k_imu, 3) = w_v * Eigen::Matrix3d::Identity();
  res << res_imu, res_velocity;
  const Eigen::MatrixXd R_meas =
      zupt_noise_multiplier_ * Eigen::MatrixXd::Identity(k_imu + 3, k_imu + 3);
  const std::vector<std::shared_ptr<Type>> imu = {state->imu};
  const Eigen::MatrixXd P_before = StateHelper::get_marginal_covariance(state, imu);
  if (!StateHelper::EKFPropagation(state, imu, imu, Eigen::MatrixXd::Identity(15, 15), Q_rest)) {
    refused_updates_ += 1;
    return reject(true);
  }
  // The position is kept: at rest it does not change, and what the rows would teach about it
  //  through correlations with tilt, velocity and biases would only make it wander.
  if (!StateHelper::EKFUpdate(state, variables, H, res, R_meas, state->imu->position())) {
    // Not expected after the gates above (same covariance, same rows); undo the interval so
    // that a refusal leaves the state as it was.
    StateHelper::set_initial_covariance(state, P_before, imu);
    refused_updates_ += 1;
    return reject(true);
  }

  // Observations of zero-velocity frames have no clone to refer to. The previous frame's were
  // used by this frame's image test for the last time (the next one compares this frame with
  // the next), unless that frame is now the flow reference; a reference that is replaced goes
  // too, unless it is a clone.
  if (zupt_count_ >= 1 && last_zupt_time_ != next_reference) {
    database_->cleanup_measurements_exact(last_zupt_time_);
  }
  if (zupt_count_ >= 1 && reference != next_reference && reference != last_zupt_time_ &&
      state->clones.count(reference) == 0) {
    database_->cleanup_measurements_exact(reference);
  }
  flow_reference_time_ = next_reference;
  state->timestamp = timestamp;
  last_zupt_time_ = timestamp;
  zupt_count_ += 1;
  return true;
}

}  // namespace zorvex_vio
