#include "zorvex_vio/propagation/propagator.hpp"

#include <cmath>
#include <cstdlib>

#include "imu_model.hpp"
#include "zorvex_vio/state/state.hpp"
#include "zorvex_vio/state/state_helper.hpp"

namespace zorvex_vio {

namespace {

bool is_finite_sample(const ImuData& sample) {
  return std::isfinite(sample.timestamp) && sample.gyro.allFinite() && sample.accel.allFinite();
}

/// Variables whose error states the IMU propagation moves, in covariance order: the IMU, then
/// (with IMU intrinsics) Dw, Da, Tg (with gravity sensitivity) and the estimated sensor
/// rotation.
StateHelper::Order propagated_order(const State& state) {
  StateHelper::Order order{state.imu};
  if (state.options.estimate_imu_intrinsics) {
    order.push_back(state.imu_gyro_matrix);
    order.push_back(state.imu_accel_matrix);
    if (state.options.estimate_gravity_sensitivity) order.push_back(state.imu_gravity_sensitivity);
    if (state.options.imu_intrinsic_model == 0) {
      order.push_back(state.imu_gyro_rotation);
    } else {
      order.push_back(state.imu_accel_rotation);
    }
  }
  return order;
}

/// An IMU step longer than this many sample periods (the spacing of the last two samples)
/// means samples were lost (a stalled or overflowing stream): the motion over it is only
/// bridged from the samples around it.
constexpr double kGapPeriods = 4.0;
/// How far angular rate (rad/s) and acceleration (m/s^2) may depart from that bridge, as
/// densities of additional white noise over it: the orientation, velocity and position become
/// uncertain in proportion to the gap, so that the visual updates that follow can correct them
/// instead of being gated out against a covariance that knows nothing of the lost samples.
/// The IMU's sample period as the buffer shows it (s): the shortest spacing among its last
/// samples, so that a gap among them does not pass for the period. 0 with fewer than two.
double recent_sample_period(const std::vector<ImuData>& samples) {
  double period = 0.0;
  const std::size_t n = samples.size();
  for (std::size_t i = n > 8 ? n - 8 : 1; i < n; ++i) {
    const double step = samples[i].timestamp - samples[i - 1].timestamp;
    if (step > 0.0 && (period == 0.0 || step < period)) period = step;
  }
  return period;
}

constexpr double kGapRateSigma = 1.0;
constexpr double kGapAccelSigma = 2.0;

}  // namespace

Propagator::Propagator(const NoiseManager& noises, double gravity_mag)
    : imu_noise(noises), gravity(0.0, 0.0, gravity_mag) {
  imu_noise.recompute_squares();
}

bool Propagator::add_imu(const ImuData& message, double oldest_time) {
  std::lock_guard<std::mutex> lock(imu_buffer_mutex);
  // The window selection and the integration assume finite, strictly increasing samples.
  if (!is_finite_sample(message)) return false;
  if (!imu_buffer.empty() && !(message.timestamp > imu_buffer.back().timestamp)) return false;
  imu_buffer.push_back(message);

  const double cutoff = oldest_time - 0.10;
  if (cutoff >= 0.0) {
    auto first_kept = imu_buffer.begin();
    while (first_kept != imu_buffer.end() && first_kept->timestamp < cutoff)
      ++first_kept;
    imu_buffer.erase(imu_buffer.begin(), first_kept);
  }
  return true;
}

ImuData Propagator::interpolate_imu(const ImuData& a, const ImuData& b, double timestamp) {
  const double lambda = (timestamp - a.timestamp) / (b.timestamp - a.timestamp);
  ImuData out;
  out.timestamp = timestamp;
  out.gyro = (1.0 - lambda) * a.gyro + lambda * b.gyro;
  out.accel = (1.0 - lambda) * a.accel + lambda * b.accel;
  return out;
}

std::vector<ImuData> Propagator::select_imu_window(const std::vector<ImuData>& imu_data,
                                                   double time0, double time1) {
  std::vector<ImuData> readings;
  // A reversed or empty interval would integrate backwards in time.
  if (imu_data.size() < 2 || !(time1 > time0)) return readings;

  const std::size_t n = imu_data.size();
  // Beyond the last sample: extrapolate the last two, or over a gap (the stream has stalled,
  // and a straight line through two noisy samples would run away) hold the last one.
  const double period = recent_sample_period(imu_data);
  const auto beyond_last = [&](double t) {
    if (t - imu_data[n - 1].timestamp <= kGapPeriods * period) {
      return interpolate_imu(imu_data[n - 2], imu_data[n - 1], t);
    }
    ImuData held = imu_data[n - 1];
    held.timestamp = t;
    return held;
  };
  // The whole interval lies after the last sample (frames keep coming while the IMU stream
  // stalls): the motion still has to be carried over it.
  if (imu_data[n - 1].timestamp <= time0) return {beyond_last(time0), beyond_last(time1)};

  for (std::size_t i = 0; i + 1 < n; ++i) {
    const ImuData& s0 = imu_data[i];
    const ImuData& s1 = imu_data[i + 1];
    if (time0 < s1.timestamp && s0.timestamp < time0) {
      readings.push_back(interpolate_imu(s0, s1, time0));
      continue;
    }
    if (s0.timestamp >= time0 && s1.timestamp <= time1) {
      readings.push_back(s0);
      continue;
    }
    if (s1.timestamp > time1) {
      if (i == 0 && time1 < s0.timestamp) return {};
      if (s0.timestamp <= time1) {
        readings.push_back(s0);
      } else {
        readings.push_back(interpolate_imu(imu_data[i - 1], s0, time1));
      }
      if (readings.back().timestamp != time1) {
        readings.push_back(interpolate_imu(s0, s1, time1));
      }
      break;
    }
  }

  if (readings.empty()) return readings;
  // The samples end before time1.
  if (readings.back().timestamp != time1) readings.push_back(beyond_last(time1));

  for (std::size_t i = 0; i + 1 < readings.size();) {
    if (std::abs(readings[i + 1].timestamp - readings[i].timestamp) < 1e-12) {
      readings.erase(readings.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return readings;
}

int Propagator::propagated_block_size(const State& state) {
  if (!state.options.estimate_imu_intrinsics) return 15;
  return state.options.estimate_gravity_sensitivity ? 39 : 30;
}

bool Propagator::propagate_and_clone(const std::shared_ptr<State>& state, double timestamp) {
  if (!std::isfinite(timestamp)) return false;
  // The caller only propagates forward; anything else is broken bookkeeping.
  if (timestamp <= state->timestamp) std::exit(1);

  const double t_d = state->camera_time_offset->estimate()(0, 0);
  if (!have_last_time_offset) {
    last_time_offset = t_d;
    have_last_time_offset = true;
  }

  // IMU-clock interval: from the previous state time with the offset in force then, to the
  // new camera time with the current offset.
  const double time0 = state->timestamp + last_time_offset;
  const double time1 = timestamp + t_d;
  std::vector<ImuData> readings;
  double last_sample_time = 0.0, sample_period = 0.0;
  {
    std::lock_guard<std::mutex> lock(imu_buffer_mutex);
    readings = select_imu_window(imu_buffer, time0, time1);
    if (!imu_buffer.empty()) last_sample_time = imu_buffer.back().timestamp;
    sample_period = recent_sample_period(imu_buffer);
  }

  const int n = propagated_block_size(*state);
  Eigen::MatrixXd Phi_summed = Eigen::MatrixXd::Identity(n, n);
  Eigen::MatrixXd Qd_summed = Eigen::MatrixXd::Zero(n, n);
  Eigen::MatrixXd product(n, n);
  Eigen::MatrixXd F;
  Eigen::MatrixXd Qd;
  for (std::size_t i = 0; i + 1 < readings.size(); ++i) {
    const double gap = kGapPeriods * sample_period;
    const bool bridges_gap = readings[i + 1].timestamp - readings[i].timestamp > gap ||
                             readings[i + 1].timestamp > last_sample_time + gap;
    predict_and_compute(state, readings[i], readings[i + 1], F, Qd, bridges_gap);
    // Phi <- F Phi, Q <- F Q F^T + Qd, kept exactly symmetric; products go through `product`
    // so that no operand aliases its result.
    product.noalias() = F * Phi_summed;
    Phi_summed.swap(product);
    product.noalias() = F * Qd_summed;
    Qd_summed.noalias() = product * F.transpose();
    Qd_summed += Qd;
    product = Qd_summed.transpose();
    Qd_summed = 0.5 * (Qd_summed + product);
  }

  Eigen::Vector3d last_w = Eigen::Vector3d::Zero();
  if (!readings.empty()) {
    const internal::ImuModel model(*state);
    const Eigen::Vector3d a_hat =
        model.corrected_accel(readings.back().accel, state->imu->bias_a());
    last_w = model.corrected_gyro(readings.back().gyro, state->imu->bias_g(), a_hat);
  }

  const StateHelper::Order order = propagated_order(*state);
  StateHelper::EKFPropagation(state, order, order, Phi_summed, Qd_summed);

  state->timestamp = timestamp;
  last_time_offset = t_d;
  StateHelper::augment_clone(state, last_w);
  return true;
}

void Propagator::predict_and_compute(const std::shared_ptr<State>& state, const ImuData& data_minus,
                                     const ImuData& data_plus, Eigen::MatrixXd& F,
                                     Eigen::MatrixXd& Qd, bool bridges_gap) {
  const double dt = data_plus.timestamp - data_minus.timestamp;
  const internal::ImuModel model(*state);
  const Eigen::Vector3d b_g = state->imu->bias_g();
  const Eigen::Vector3d b_a = state->imu->bias_a();

  // Raw means before Dw, Da and the rotations, and the corrected (IMU-frame) inputs.
  const Eigen::Vector3d a_raw1 = data_minus.accel - b_a;
  const Eigen::Vector3d a_raw2 = data_plus.accel - b_a;
  const Eigen::Vector3d a_raw = 0.5 * (a_raw1 + a_raw2);
  const Eigen::Vector3d a_hat1 = model.R_acc * model.Da * a_raw1;
  const Eigen::Vector3d a_hat2 = model.R_acc * model.Da * a_raw2;
  const Eigen::Vector3d a_hat = model.R_acc * model.Da * a_raw;

  const Eigen::Vector3d w_raw1 = data_minus.gyro - b_g - model.Tg * a_hat1;
  const Eigen::Vector3d w_raw2 = data_plus.gyro - b_g - model.Tg * a_hat2;
  const Eigen::Vector3d w_raw = 0.5 * (w_raw1 + w_raw2);
  const Eigen::Vector3d w_hat1 = model.R_gyro * model.Dw * w_raw1;
  const Eigen::Vector3d w_hat2 = model.R_gyro * model.Dw * w_raw2;
  const Eigen::Vector3d w_hat = model.R_gyro * model.Dw * w_raw;

  const int scheme = state->options.integration_scheme;
  const bool closed_form_jacobians = scheme == 1 || scheme == 2;
  Eigen::Matrix<double, 3, 18> Xi_sum = Eigen::Matrix<double, 3, 18>::Zero();
  if (closed_form_jacobians) compute_Xi_sum(state, dt, w_hat, a_hat, Xi_sum);

  Eigen::Vector4d new_q;
  Eigen::Vector3d new_v;
  Eigen::Vector3d new_p;
  if (scheme == 2) {
    predict_mean_analytic(state, dt, w_hat, a_hat, new_q, new_v, new_p, Xi_sum);
  } else if (scheme == 1) {
    predict_mean_rk4(state, dt, w_hat1, a_hat1, w_hat2, a_hat2, new_q, new_v, new_p);
  } else {
    predict_mean_discrete(state, dt, w_hat, a_hat, new_q, new_v, new_p);
  }

  const int n = propagated_block_size(*state);
  F = Eigen::MatrixXd::Zero(n, n);
  Eigen::MatrixXd G = Eigen::MatrixXd::Zero(n, 12);
  if (closed_form_jacobians) {
    compute_F_and_G_analytic(state, dt, w_hat, a_hat, w_raw, a_raw, new_q, new_v, new_p, Xi_sum, F,
                             G);
  } else {
    compute_F_and_G_discrete(state, dt, w_hat, a_hat, w_raw, a_raw, new_q, new_v, new_p, F, G);
  }

  // Continuous-time densities over the interval; G carries the dt of each noise path.
  Eigen::Matrix<double, 12, 1> Qc;
  Qc.segment<3>(0).setConstant(imu_noise.gyro_noise * imu_noise.gyro_noise / dt);
  Qc.segment<3>(3).setConstant(imu_noise.accel_noise * imu_noise.accel_noise / dt);
  Qc.segment<3>(6).setConstant(imu_noise.gyro_bias_walk * imu_noise.gyro_bias_walk / dt);
  Qc.segment<3>(9).setConstant(imu_noise.accel_bias_walk * imu_noise.accel_bias_walk / dt);
  if (bridges_gap) {
    Qc.segment<3>(0).array() += kGapRateSigma * kGapRateSigma;
    Qc.segment<3>(3).array() += kGapAccelSigma * kGapAccelSigma;
  }
  const Eigen::MatrixXd G_scaled = G * Qc.asDiagonal();
  Qd.resize(n, n);
  Qd.noalias() = G_scaled * G.transpose();
  const Eigen::MatrixXd Qd_transposed = Qd.transpose();
  Qd = 0.5 * (Qd + Qd_transposed);

  // The propagated value becomes the IMU's linearisation point as well.
  Eigen::Matrix<double, 16, 1> x;
  x << new_q, new_p, new_v, b_g, b_a;
  state->imu->set_estimate(x);
  state->imu->set_first_estimate(x);
}

bool Propagator::fast_state_propagate(const std::shared_ptr<State>& state, double timestamp,
                                      Eigen::Matrix<double, 13, 1>& state_plus,
                                      Eigen::Matrix<double, 12, 12>& covariance) {
  std::lock_guard<std::mutex> state_lock(state->state_mutex);
  if (!std::isfinite(timestamp)) return false;

  if (!fast_cache_valid.load(std::memory_order_acquire)) {
    fast_cache_time = state->timestamp;
    fast_cache_imu_estimate = state->imu->estimate();
    fast_cache_imu_covariance = StateHelper::get_marginal_covariance(state, {state->imu});
    fast_cache_time_offset = state->camera_time_offset->estimate()(0, 0);
    fast_cache_valid.store(true, std::memory_order_release);
  }

  // Both ends map from the camera clock with the snapshot's offset, so consecutive calls
  // continue exactly where the previous one stopped.
  const double time0 = fast_cache_time + fast_cache_time_offset;
  const double time1 = timestamp + fast_cache_time_offset;
  std::vector<ImuData> readings;
  {
    std::lock_guard<std::mutex> buffer_lock(imu_buffer_mutex);
    readings = select_imu_window(imu_buffer, time0, time1);
  }
  if (readings.size() < 2) return false;

  const internal::ImuModel model(*state);
  Eigen::Vector4d q = fast_cache_imu_estimate.block<4, 1>(0, 0);
  Eigen::Vector3d p = fast_cache_imu_estimate.block<3, 1>(4, 0);
  Eigen::Vector3d v = fast_cache_imu_estimate.block<3, 1>(7, 0);
  const Eigen::Vector3d b_g = fast_cache_imu_estimate.block<3, 1>(10, 0);
  const Eigen::Vector3d b_a = fast_cache_imu_estimate.block<3, 1>(13, 0);
  Eigen::Matrix<double, 15, 15> P = fast_cache_imu_covariance;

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
    const double sa = imu_noise.accel_noise_sq / dt;
    P.block<3, 3>(0, 0) += (imu_noise.gyro_noise_sq / dt) * F_th_bg * F_th_bg.transpose();
    P.block<3, 3>(3, 3) += sa * 0.25 * dt * dt * dt * dt * I3;
    P.block<3, 3>(3, 6) += sa * 0.5 * dt * dt * dt * I3;
    P.block<3, 3>(6, 3) += sa * 0.5 * dt * dt * dt * I3;
    P.block<3, 3>(6, 6) += sa * dt * dt * I3;
    P.block<3, 3>(9, 9) += imu_noise.gyro_bias_walk_sq * dt * I3;
    P.block<3, 3>(12, 12) += imu_noise.accel_bias_walk_sq * dt * I3;

    q = rotation_to_quat(dR * R_k);
    p = p + v * dt + 0.5 * R_k.transpose() * a_hat * dt * dt - 0.5 * gravity * dt * dt;
    v = v + R_k.transpose() * a_hat * dt - gravity * dt;
  }

  fast_cache_imu_estimate.block<4, 1>(0, 0) = q;
  fast_cache_imu_estimate.block<3, 1>(4, 0) = p;
  fast_cache_imu_estimate.block<3, 1>(7, 0) = v;
  fast_cache_imu_covariance = 0.5 * (P + P.transpose());
  fast_cache_time = timestamp;

  const ImuData& newest = readings.back();
  const double dt_last = newest.timestamp - readings[readings.size() - 2].timestamp;
  const Eigen::Vector3d a_hat_last = model.corrected_accel(newest.accel, b_a);
  const Eigen::Vector3d w_hat_last = model.corrected_gyro(newest.gyro, b_g, a_hat_last);
  const Mat3 R = quat_to_rotation(q);

  state_plus << q, p, R * v, w_hat_last;

  // Velocity error rotated into the IMU frame; the angular velocity is the newest reading
  // with its white noise over the last interval, uncorrelated with the rest.
  Eigen::Matrix<double, 15, 15> J = Eigen::Matrix<double, 15, 15>::Identity();
  J.block<3, 3>(6, 6) = R;
  const Eigen::Matrix<double, 15, 15> P_out = J * fast_cache_imu_covariance * J.transpose();
  covariance.setZero();
  covariance.block<9, 9>(0, 0) = P_out.block<9, 9>(0, 0);
  covariance.block<3, 3>(9, 9) = (imu_noise.gyro_noise_sq / dt_last) * Mat3::Identity();
  return true;
}

}  // namespace zorvex_vio
