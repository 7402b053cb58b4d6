// The IMU-rate prediction of Propagator: from the last published filter state to the newest
// IMU sample, on the IMU block only.
#include "fast_prediction.hpp"

#include <cmath>
#include <mutex>
#include <vector>

#include "zorvex_vio/base/imu_data.hpp"
#include "zorvex_vio/state/quat_ops.hpp"
#include "zorvex_vio/state/state.hpp"
#include "zorvex_vio/state/state_helper.hpp"

namespace zorvex_vio {

namespace {

/// How far past the newest buffered sample (IMU clock, s) a prediction may reach. Beyond the
/// newest sample the window only holds its reading, so the prediction is dead reckoning on a
/// guess; the callers predict at IMU sample times, which the camera-IMU time offset (a few
/// milliseconds) moves only slightly. Held over an unbounded interval, the reading overflows
/// the integration: dt^2 in the position, dt^4 in its variance, w dt in the rotation.
constexpr double kMaxReachPastNewestSample = 0.1;
/// Longest interval between two successive readings (s) the prediction integrates. A longer
/// one is a gap in the stream (lost samples, or a sample with a wild time): the readings around
/// it say nothing about the motion over it, and this prediction, unlike the filter's
/// propagation, adds no noise for it. The prediction waits for a filter step past the gap.
constexpr double kMaxReadingInterval = 0.1;

template <typename Derived>
bool has_negative_variance(const Eigen::MatrixBase<Derived>& P) {
  return (P.diagonal().array() < 0.0).any();
}

}  // namespace

Propagator::PredictionBase::PredictionBase(const State& state)
    : revision(state.revision()),
      time(state.timestamp),
      time_offset(state.camera_time_offset->estimate()(0, 0)),
      imu_estimate(state.imu->estimate()),
      imu_covariance(state.covariance().block<15, 15>(state.imu->covariance_index(),
                                                      state.imu->covariance_index())),
      model(state) {}

void Propagator::publish_prediction_base(const State& state) {
  {
    std::lock_guard<InheritingMutex> lock(prediction_base_mutex_);
    if (prediction_base_ && prediction_base_->revision == state.revision()) return;
  }
  // Built outside the lock; the swap hands the old base to the last prediction using it.
  std::shared_ptr<const PredictionBase> base = std::make_shared<PredictionBase>(state);
  std::lock_guard<InheritingMutex> lock(prediction_base_mutex_);
  prediction_base_.swap(base);
}

bool Propagator::fast_state_propagate(const std::shared_ptr<State>& state, double timestamp,
                                      Eigen::Matrix<double, 13, 1>& state_plus,
                                      Eigen::Matrix<double, 12, 12>& covariance) {
  publish_prediction_base(*state);
  return fast_state_propagate(timestamp, state_plus, covariance);
}

bool Propagator::fast_state_propagate(double timestamp, Eigen::Matrix<double, 13, 1>& state_plus,
                                      Eigen::Matrix<double, 12, 12>& covariance) {
  if (!std::isfinite(timestamp)) return false;
  std::shared_ptr<const PredictionBase> base;
  {
    std::lock_guard<InheritingMutex> lock(prediction_base_mutex_);
    base = prediction_base_;
  }
  if (!base) return false;
  // Biases larger than any reading an IMU can make belong to no sensor (a wild initial
  // state): readings corrected with them would overflow the integration.
  const Eigen::Vector3d b_g = base->imu_estimate.segment<3>(10);
  const Eigen::Vector3d b_a = base->imu_estimate.segment<3>(13);
  if (!plausible_imu_reading(b_g, b_a)) return false;

  std::lock_guard<std::mutex> lock(prediction_mutex_);
  // A newer filter state: start again from it, dropping what was predicted from the older one.
  if (!running_ || running_->base != base) {
    auto restart = std::make_unique<RunningPrediction>();
    restart->base = base;
    restart->imu_time = base->time + base->time_offset;
    restart->q = base->imu_estimate.segment<4>(0);
    restart->p = base->imu_estimate.segment<3>(4);
    restart->v = base->imu_estimate.segment<3>(7);
    restart->P = base->imu_covariance;
    running_ = std::move(restart);
  }
  RunningPrediction& run = *running_;

  // Camera times map to the IMU clock with the base's offset, so consecutive calls continue
  // exactly where the previous one stopped.
  const double time1 = timestamp + base->time_offset;
  double newest_sample_time = 0.0;
  const std::vector<ImuData> readings = buffered_window(run.imu_time, time1, newest_sample_time);
  if (readings.size() < 2) return false;
  if (time1 - newest_sample_time > kMaxReachPastNewestSample) return false;
  for (std::size_t i = 0; i + 1 < readings.size(); ++i) {
    if (readings[i + 1].timestamp - readings[i].timestamp > kMaxReadingInterval) return false;
  }

  const internal::ImuModel& model = base->model;
  Eigen::Vector4d q = run.q;
  Eigen::Vector3d p = run.p;
  Eigen::Vector3d v = run.v;
  Eigen::Matrix<double, 15, 15> P = run.P;

  using Mat3 = Eigen::Matrix3d;
  for (std::size_t i = 0; i + 1 < readings.size(); ++i) {
    const ImuData& a = readings[i];
    const ImuData& b = readings[i + 1];
    const double dt = b.timestamp - a.timestamp;
    const Eigen::Vector3d a_hat_a = model.corrected_accel(a.accel, b_a);
    const Eigen::Vector3d a_hat_b = model.corrected_accel(b.accel, b_a);
    const Eigen::Vector3d a_hat = 0.5 * (a_hat_a + a_hat_b);
    const Eigen::Vector3d w_hat = 0.5 * (model.corrected_gyro(a.gyro, b_g, a_hat_a) +
                                         model.corrected_gyro(b.gyro, b_g, a_hat_b));

    const Mat3 R_k = quat_to_rotation(q);
    const Mat3 dR = so3_exp(-w_hat * dt);
    const Mat3 Jr = so3_right_jacobian(-w_hat * dt);

    // Error state (dtheta, dp, dv, db_g, db_a); intrinsics are treated as constants here.
    // F is the identity except for these blocks:
    const Mat3 F_th_th = dR;
    const Mat3 F_th_bg = -dR * Jr * dt;
    const Mat3 F_p_th = -0.5 * R_k.transpose() * skew_symmetric(a_hat) * dt * dt;
    const Mat3 F_p_ba = -0.5 * R_k.transpose() * dt * dt;
    const Mat3 F_v_th = -R_k.transpose() * skew_symmetric(a_hat) * dt;
    const Mat3 F_v_ba = -R_k.transpose() * dt;

    // P <- F P F^T touching only the non-identity blocks (rows first, then columns).
    Eigen::Matrix<double, 15, 15> FP = P;
    FP.middleRows<3>(0) = F_th_th * P.middleRows<3>(0) + F_th_bg * P.middleRows<3>(9);
    FP.middleRows<3>(3) +=
        F_p_th * P.middleRows<3>(0) + dt * P.middleRows<3>(6) + F_p_ba * P.middleRows<3>(12);
    FP.middleRows<3>(6) += F_v_th * P.middleRows<3>(0) + F_v_ba * P.middleRows<3>(12);
    P = FP;
    P.middleCols<3>(0) =
        FP.middleCols<3>(0) * F_th_th.transpose() + FP.middleCols<3>(9) * F_th_bg.transpose();
    P.middleCols<3>(3) += FP.middleCols<3>(0) * F_p_th.transpose() + dt * FP.middleCols<3>(6) +
                          FP.middleCols<3>(12) * F_p_ba.transpose();
    P.middleCols<3>(6) +=
        FP.middleCols<3>(0) * F_v_th.transpose() + FP.middleCols<3>(12) * F_v_ba.transpose();

    // + G Qc G^T with G(theta, gyro) = F_th_bg, G(p, accel) = F_p_ba, G(v, accel) = F_v_ba and
    // G = I for both bias walks, whose densities are therefore scaled by dt instead of 1/dt.
    // R_k is orthonormal, so the accelerometer blocks are multiples of the identity.
    const Mat3 I3 = Mat3::Identity();
    const double sa = imu_noise_.accel_noise_sq() / dt;
    P.block<3, 3>(0, 0) += (imu_noise_.gyro_noise_sq() / dt) * F_th_bg * F_th_bg.transpose();
    P.block<3, 3>(3, 3) += sa * 0.25 * dt * dt * dt * dt * I3;
    P.block<3, 3>(3, 6) += sa * 0.5 * dt * dt * dt * I3;
    P.block<3, 3>(6, 3) += sa * 0.5 * dt * dt * dt * I3;
    P.block<3, 3>(6, 6) += sa * dt * dt * I3;
    P.block<3, 3>(9, 9) += imu_noise_.gyro_bias_walk_sq() * dt * I3;
    P.block<3, 3>(12, 12) += imu_noise_.accel_bias_walk_sq() * dt * I3;

    q = rotation_to_quat(dR * R_k);
    p = p + v * dt + 0.5 * R_k.transpose() * a_hat * dt * dt - 0.5 * gravity_ * dt * dt;
    v = v + R_k.transpose() * a_hat * dt - gravity_ * dt;
  }

  const Eigen::Matrix<double, 15, 15> P_symmetric = 0.5 * (P + P.transpose());

  const ImuData& newest = readings.back();
  const double dt_last = newest.timestamp - readings[readings.size() - 2].timestamp;
  const Eigen::Vector3d a_hat_last = model.corrected_accel(newest.accel, b_a);
  const Eigen::Vector3d w_hat_last = model.corrected_gyro(newest.gyro, b_g, a_hat_last);
  const Mat3 R = quat_to_rotation(q);

  Eigen::Matrix<double, 13, 1> x_out;
  x_out << q, p, R * v, w_hat_last;

  // Velocity error rotated into the IMU frame; the angular velocity is the newest reading
  // with its white noise over the last interval, uncorrelated with the rest.
  Eigen::Matrix<double, 15, 15> J = Eigen::Matrix<double, 15, 15>::Identity();
  J.block<3, 3>(6, 6) = R;
  const Eigen::Matrix<double, 15, 15> P_rotated = J * P_symmetric * J.transpose();
  Eigen::Matrix<double, 12, 12> P_out = Eigen::Matrix<double, 12, 12>::Zero();
  P_out.block<9, 9>(0, 0) = P_rotated.block<9, 9>(0, 0);
  P_out.block<3, 3>(9, 9) = (imu_noise_.gyro_noise_sq() / dt_last) * Mat3::Identity();

  // A result that is not finite, or a covariance that stopped being one, is never handed
  // out nor carried into the next call: the next prediction starts from the same point.
  if (!x_out.allFinite() || !P_out.allFinite() || !P_symmetric.allFinite() ||
      has_negative_variance(P_out) || has_negative_variance(P_symmetric)) {
    return false;
  }

  run.q = q;
  run.p = p;
  run.v = v;
  run.P = P_symmetric;
  run.imu_time = time1;
  state_plus = x_out;
  covariance = P_out;
  return true;
}

}  // namespace zorvex_vio
