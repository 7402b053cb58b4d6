#include "zorvex_vio/propagation/propagator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fast_prediction.hpp"
#include "imu_model.hpp"
#include "zorvex_vio/state/state.hpp"
#include "zorvex_vio/state/state_helper.hpp"

namespace zorvex_vio {

namespace {

bool is_finite_sample(const ImuData& sample) {
  return std::isfinite(sample.timestamp) && sample.gyro.allFinite() && sample.accel.allFinite();
}

/// Variables whose error states the IMU propagation moves, in covariance order: the IMU, then
/// (with IMU intrinsics) Dw, Da, Tg (with gravity_ sensitivity) and the estimated sensor
/// rotation.
StateHelper::Order propagated_order(const State& state) {
  StateHelper::Order order{state.imu};
  if (state.options.estimate_imu_intrinsics) {
    order.push_back(state.imu_gyro_matrix);
    order.push_back(state.imu_accel_matrix);
    if (state.options.estimate_gravity_sensitivity) order.push_back(state.imu_gravity_sensitivity);
    if (state.options.imu_intrinsic_model == ImuIntrinsicModel::LowerTriangularGyroRotation) {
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

/// Erases the samples older than `cutoff` (the samples are in increasing time).
void erase_before(std::vector<ImuData>& samples, double cutoff) {
  auto first_kept = samples.begin();
  while (first_kept != samples.end() && first_kept->timestamp < cutoff)
    ++first_kept;
  samples.erase(samples.begin(), first_kept);
}

constexpr double kGapRateSigma = 1.0;
constexpr double kGapAccelSigma = 2.0;

}  // namespace

Propagator::Propagator(const NoiseManager& noises, double gravity_mag)
    : imu_noise_(noises), gravity_(0.0, 0.0, gravity_mag) {}

Propagator::~Propagator() = default;

bool Propagator::add_imu(const ImuData& message, double oldest_time) {
  std::lock_guard<InheritingMutex> lock(imu_buffer_mutex_);
  // The window selection and the integration assume finite, strictly increasing samples.
  if (!is_finite_sample(message)) return false;
  if (!imu_buffer_.empty() && !(message.timestamp > imu_buffer_.back().timestamp)) return false;
  imu_buffer_.push_back(message);

  const double cutoff = oldest_time - 0.10;
  if (cutoff >= 0.0) erase_before(imu_buffer_, cutoff);
  return true;
}

void Propagator::discard_imu_before(double cutoff) {
  std::lock_guard<InheritingMutex> lock(imu_buffer_mutex_);
  erase_before(imu_buffer_, cutoff);
}

std::vector<ImuData> Propagator::imu_samples() const {
  std::lock_guard<InheritingMutex> lock(imu_buffer_mutex_);
  return imu_buffer_;
}

std::vector<ImuData> Propagator::imu_samples_after(double time) const {
  std::lock_guard<InheritingMutex> lock(imu_buffer_mutex_);
  const auto first =
      std::upper_bound(imu_buffer_.begin(), imu_buffer_.end(), time,
                       [](double t, const ImuData& sample) { return t < sample.timestamp; });
  return std::vector<ImuData>(first, imu_buffer_.end());
}

std::vector<ImuData> Propagator::buffered_window(double time0, double time1,
                                                 double& newest_time) const {
  std::lock_guard<InheritingMutex> lock(imu_buffer_mutex_);
  newest_time =
      imu_buffer_.empty() ? -std::numeric_limits<double>::infinity() : imu_buffer_.back().timestamp;
  return select_imu_window(imu_buffer_, time0, time1);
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

Status Propagator::propagate_and_clone(const std::shared_ptr<State>& state, double timestamp) {
  if (!std::isfinite(timestamp)) {
    return Status::Error(StatusCode::kInvalidInput, "propagation target time is not finite");
  }
  // The state and its clones only move forward in time: a second clone at the state time, or
  // one before it, would break the window's order.
  if (!(timestamp > state->timestamp)) {
    return Status::Error(StatusCode::kOutOfOrder,
                         describe_fixed(6, "propagation to ", timestamp,
                                        " s is not after the state time ", state->timestamp, " s"));
  }

  const double t_d = state->camera_time_offset->estimate()(0, 0);
  if (!have_last_time_offset_) {
    last_time_offset_ = t_d;
    have_last_time_offset_ = true;
  }

  // IMU-clock interval: from the previous state time with the offset in force then, to the
  // new camera time with the current offset.
  const double time0 = state->timestamp + last_time_offset_;
  const double time1 = timestamp + t_d;
  std::vector<ImuData> readings;
  double last_sample_time = 0.0, sample_period = 0.0;
  {
    std::lock_guard<InheritingMutex> lock(imu_buffer_mutex_);
    readings = select_imu_window(imu_buffer_, time0, time1);
    if (!imu_buffer_.empty()) last_sample_time = imu_buffer_.back().timestamp;
    sample_period = recent_sample_period(imu_buffer_);
  }

  const int n = propagated_block_size(*state);
  Eigen::MatrixXd Phi_summed = Eigen::MatrixXd::Identity(n, n);
  Eigen::MatrixXd Qd_summed = Eigen::MatrixXd::Zero(n, n);
  Eigen::MatrixXd product(n, n);
  Eigen::MatrixXd F;
  Eigen::MatrixXd Qd;
  // The integration moves the IMU estimate sample by sample; a covariance propagation that
  // fails puts it back.
  const Eigen::MatrixXd imu_before = state->imu->estimate();
  const Eigen::MatrixXd imu_first_before = state->imu->first_estimate();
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
  if (!StateHelper::EKFPropagation(state, order, order, Phi_summed, Qd_summed)) {
    state->imu->set_estimate(imu_before);
    state->imu->set_first_estimate(imu_first_before);
    return Status::Error(
        StatusCode::kNumericalFailure,
        describe_fixed(6, "covariance propagation over the IMU interval [", time0, ", ", time1,
                       "] s gave a variance that is negative or not a number"));
  }

  state->timestamp = timestamp;
  last_time_offset_ = t_d;
  StateHelper::augment_clone(state, last_w);
  return Status::Ok();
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

  const IntegrationScheme scheme = state->options.integration_scheme;
  const bool closed_form_jacobians = scheme != IntegrationScheme::Discrete;
  Eigen::Matrix<double, 3, 18> Xi_sum = Eigen::Matrix<double, 3, 18>::Zero();
  if (closed_form_jacobians) compute_Xi_sum(state, dt, w_hat, a_hat, Xi_sum);

  Eigen::Vector4d new_q;
  Eigen::Vector3d new_v;
  Eigen::Vector3d new_p;
  if (scheme == IntegrationScheme::Analytic) {
    predict_mean_analytic(state, dt, w_hat, a_hat, new_q, new_v, new_p, Xi_sum);
  } else if (scheme == IntegrationScheme::RungeKutta4) {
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
  Qc.segment<3>(0).setConstant(imu_noise_.gyro_noise * imu_noise_.gyro_noise / dt);
  Qc.segment<3>(3).setConstant(imu_noise_.accel_noise * imu_noise_.accel_noise / dt);
  Qc.segment<3>(6).setConstant(imu_noise_.gyro_bias_walk * imu_noise_.gyro_bias_walk / dt);
  Qc.segment<3>(9).setConstant(imu_noise_.accel_bias_walk * imu_noise_.accel_bias_walk / dt);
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

}  // namespace zorvex_vio
