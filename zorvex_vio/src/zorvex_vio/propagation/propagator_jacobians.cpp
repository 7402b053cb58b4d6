// Error-state transition F and noise map G of one IMU interval, the closed-form integrals they
// use, and the Jacobians of the IMU measurement model with respect to its intrinsics.
//
// Error state of the propagated block: dtheta (left-multiplicative, R_true = (I - [dtheta]x) R),
// dp, dv (global frame), db_g, db_a, then optionally the six Dw parameters, the six Da
// parameters, the nine Tg entries (column-major) and the error of the estimated sensor
// rotation (gyroscope rotation for model 0, accelerometer rotation for model 1). Columns of G:
// gyro white noise, accel white noise, gyro bias walk, accel bias walk.

#include <cmath>

#include "imu_model.hpp"
#include "zorvex_vio/propagation/propagator.hpp"
#include "zorvex_vio/state/quat_ops.hpp"
#include "zorvex_vio/state/state.hpp"

namespace zorvex_vio {

namespace {

using Mat3 = Eigen::Matrix3d;

/// Sensitivities of the propagated mean (dtheta, dp, dv rows) to the corrected inputs w_hat and
/// a_hat, evaluated at the linearisation point.
struct InputSensitivities {
  Mat3 to_w[3];
  Mat3 to_a[3];
};

/// Fills F and G from the input sensitivities and the IMU model (shared by both forms).
void fill_F_and_G(const State& state, double dt, const Eigen::Vector3d& w_hat,
                  const Eigen::Vector3d& a_hat, const Mat3& R_k, const Mat3& dR,
                  const Eigen::Vector3d& v_k, const Eigen::Vector3d& p_k,
                  const Eigen::Vector3d& new_v, const Eigen::Vector3d& new_p,
                  const Eigen::Vector3d& gravity, const InputSensitivities& sens,
                  const Eigen::MatrixXd& H_Dw, const Eigen::MatrixXd& H_Da,
                  const Eigen::MatrixXd& H_Tg, Eigen::MatrixXd& F, Eigen::MatrixXd& G) {
  const internal::ImuModel model(state);
  constexpr int kTh = 0;
  constexpr int kP = 3;
  constexpr int kV = 6;
  constexpr int kBg = 9;
  constexpr int kBa = 12;

  // Corrected inputs as functions of the variables (measurement model).
  const Mat3 dw_dbg = -model.R_gyro * model.Dw;
  const Mat3 dw_da = -model.R_gyro * model.Dw * model.Tg;  // every change of a_hat moves w_hat
  const Mat3 da_dba = -model.R_acc * model.Da;

  F.block<3, 3>(kTh, kTh) = dR;
  F.block<3, 3>(kP, kTh) =
      -skew_symmetric(new_p - p_k - v_k * dt + 0.5 * gravity * dt * dt) * R_k.transpose();
  F.block<3, 3>(kP, kP).setIdentity();
  F.block<3, 3>(kP, kV) = dt * Mat3::Identity();
  F.block<3, 3>(kV, kTh) = -skew_symmetric(new_v - v_k + gravity * dt) * R_k.transpose();
  F.block<3, 3>(kV, kV).setIdentity();
  F.block<3, 3>(kBg, kBg).setIdentity();
  F.block<3, 3>(kBa, kBa).setIdentity();

  const bool intrinsics = state.options.estimate_imu_intrinsics;
  const bool gravity_sensitivity = intrinsics && state.options.estimate_gravity_sensitivity;
  const int kDw = 15;
  const int kDa = 21;
  const int kTg = 27;
  const int kRot = gravity_sensitivity ? 36 : 27;
  if (intrinsics) {
    F.block<6, 6>(kDw, kDw).setIdentity();
    F.block<6, 6>(kDa, kDa).setIdentity();
    if (gravity_sensitivity) F.block<9, 9>(kTg, kTg).setIdentity();
    F.block<3, 3>(kRot, kRot).setIdentity();
  }

  const int rows[3] = {kTh, kP, kV};
  for (int i = 0; i < 3; ++i) {
    const int r = rows[i];
    // Total sensitivity to a_hat, including its effect on w_hat through Tg.
    const Mat3 to_a_total = sens.to_a[i] + sens.to_w[i] * dw_da;
    F.block<3, 3>(r, kBg) = sens.to_w[i] * dw_dbg;
    F.block<3, 3>(r, kBa) = to_a_total * da_dba;
    G.block<3, 3>(r, 0) = F.block<3, 3>(r, kBg);
    G.block<3, 3>(r, 3) = F.block<3, 3>(r, kBa);
    if (!intrinsics) continue;
    F.block<3, 6>(r, kDw) = sens.to_w[i] * model.R_gyro * H_Dw;
    F.block<3, 6>(r, kDa) = to_a_total * model.R_acc * H_Da;
    if (gravity_sensitivity) {
      F.block<3, 9>(r, kTg) = sens.to_w[i] * (-model.R_gyro * model.Dw * H_Tg);
    }
    // Left rotation errors: R_true = (I - [e]x) R moves a rotated vector x by [x]x e.
    if (state.options.imu_intrinsic_model == ImuIntrinsicModel::LowerTriangularGyroRotation) {
      F.block<3, 3>(r, kRot) = sens.to_w[i] * skew_symmetric(w_hat);
    } else {
      F.block<3, 3>(r, kRot) = to_a_total * skew_symmetric(a_hat);
    }
  }

  G.block<3, 3>(kBg, 6) = dt * Mat3::Identity();
  G.block<3, 3>(kBa, 9) = dt * Mat3::Identity();
}

/// Linearisation point of the IMU: first estimates when configured, else current estimates.
void linearisation_point(const State& state, Mat3& R_k, Eigen::Vector3d& v_k,
                         Eigen::Vector3d& p_k) {
  if (state.options.use_first_estimates) {
    R_k = state.imu->rotation_fej();
    v_k = state.imu->vel_fej();
    p_k = state.imu->pos_fej();
  } else {
    R_k = state.imu->rotation();
    v_k = state.imu->vel();
    p_k = state.imu->pos();
  }
}

}  // namespace

void Propagator::compute_Xi_sum(const std::shared_ptr<State>& state, double dt,
                                const Eigen::Vector3d& w_hat, const Eigen::Vector3d& a_hat,
                                Eigen::Matrix<double, 3, 18>& Xi_sum) {
  (void)state;
  const double w_norm = w_hat.norm();
  const double w_norm2 = w_norm * w_norm;
  const double theta = w_norm * dt;
  const double s = std::sin(theta);
  const double c = std::cos(theta);
  const double dt2 = dt * dt;
  const double dt3 = dt2 * dt;

  const Eigen::Vector3d k =
      (w_norm2 > 1e-24) ? Eigen::Vector3d(w_hat / w_norm) : Eigen::Vector3d::Zero();
  const Mat3 K = skew_symmetric(k);
  const Mat3 K2 = K * K;
  const Mat3 A = skew_symmetric(a_hat);
  const double d = k.dot(a_hat);

  const Mat3 dR = so3_exp(-w_hat * dt);
  const Mat3 Jr = so3_left_jacobian(w_hat * dt);  // right Jacobian of -w_hat dt

  Mat3 Xi_1, Xi_2, Xi_3, Xi_4;
  // Below 0.5 deg/s the closed forms lose their digits to cancellation; use their series in
  // theta = |w| dt instead, to second order for Xi_1, Xi_2 and to first order for Xi_3, Xi_4
  // (the next terms are below 1e-9 relative at 200 Hz).
  if (w_norm2 < 7.615435494667714e-5) {
    const double theta2 = theta * theta;
    Xi_1 = dt * (Mat3::Identity() + (theta / 2.0) * K + (theta2 / 6.0) * K2);
    Xi_2 = dt2 * (0.5 * Mat3::Identity() + (theta / 6.0) * K + (theta2 / 24.0) * K2);
    Xi_3 = dt2 * (0.5 * A + (theta / 3.0) * K * A - (theta / 6.0) * A * K);
    Xi_4 = dt3 * (A / 6.0 + (theta / 12.0) * K * A - (theta / 24.0) * A * K);
  } else {
    const double w_norm3 = w_norm2 * w_norm;
    Xi_1 = dt * Mat3::Identity() + ((1.0 - c) / w_norm) * K + (dt - s / w_norm) * K2;
    Xi_2 = 0.5 * dt2 * Mat3::Identity() + ((theta - s) / w_norm2) * K +
           (0.5 * dt2 + (c - 1.0) / w_norm2) * K2;
    Xi_3 = 0.5 * dt2 * A + ((s - theta) / w_norm2) * A * K + ((s - theta * c) / w_norm2) * K * A +
           (0.5 * dt2 + (c - 1.0) / w_norm2) * A * K2 +
           (0.5 * dt2 + (1.0 - c - theta * s) / w_norm2) * (K2 * A + d * K) -
           ((3.0 * s - 2.0 * theta - theta * c) / w_norm2) * d * K2;
    Xi_4 =
        (dt3 / 6.0) * A + ((1.0 - c - 0.5 * theta * theta) / w_norm3) * A * K +
        ((2.0 * (1.0 - c) - theta * s) / w_norm3) * K * A +
        (dt3 / 6.0 + (s - theta) / w_norm3) * A * K2 +
        ((theta * c + theta + theta * theta * theta / 6.0 - 2.0 * s) / w_norm3) * (K2 * A + d * K) +
        ((theta * s + theta * theta + 4.0 * (c - 1.0)) / w_norm3) * d * K2;
  }

  Xi_sum.block<3, 3>(0, 0) = dR;
  Xi_sum.block<3, 3>(0, 3) = Xi_1;
  Xi_sum.block<3, 3>(0, 6) = Xi_2;
  Xi_sum.block<3, 3>(0, 9) = Jr;
  Xi_sum.block<3, 3>(0, 12) = Xi_3;
  Xi_sum.block<3, 3>(0, 15) = Xi_4;
}

void Propagator::compute_F_and_G_discrete(
    const std::shared_ptr<State>& state, double dt, const Eigen::Vector3d& w_hat,
    const Eigen::Vector3d& a_hat, const Eigen::Vector3d& w_raw, const Eigen::Vector3d& a_raw,
    const Eigen::Vector4d& new_q, const Eigen::Vector3d& new_v, const Eigen::Vector3d& new_p,
    Eigen::MatrixXd& F, Eigen::MatrixXd& G) const {
  Mat3 R_k;
  Eigen::Vector3d v_k, p_k;
  linearisation_point(*state, R_k, v_k, p_k);
  const Mat3 dR = quat_to_rotation(new_q) * R_k.transpose();
  const Mat3 Jr = so3_right_jacobian(so3_log(dR));

  // Constant inputs: position and velocity do not see the rate within the interval.
  InputSensitivities sens;
  sens.to_w[0] = dR * Jr * dt;
  sens.to_w[1].setZero();
  sens.to_w[2].setZero();
  sens.to_a[0].setZero();
  sens.to_a[1] = 0.5 * R_k.transpose() * dt * dt;
  sens.to_a[2] = R_k.transpose() * dt;

  fill_F_and_G(*state, dt, w_hat, a_hat, R_k, dR, v_k, p_k, new_v, new_p, gravity_, sens,
               compute_H_Dw(state, w_raw), compute_H_Da(state, a_raw), compute_H_Tg(state, a_hat),
               F, G);
}

void Propagator::compute_F_and_G_analytic(
    const std::shared_ptr<State>& state, double dt, const Eigen::Vector3d& w_hat,
    const Eigen::Vector3d& a_hat, const Eigen::Vector3d& w_raw, const Eigen::Vector3d& a_raw,
    const Eigen::Vector4d& new_q, const Eigen::Vector3d& new_v, const Eigen::Vector3d& new_p,
    const Eigen::Matrix<double, 3, 18>& Xi_sum, Eigen::MatrixXd& F, Eigen::MatrixXd& G) const {
  Mat3 R_k;
  Eigen::Vector3d v_k, p_k;
  linearisation_point(*state, R_k, v_k, p_k);
  const Mat3 dR = quat_to_rotation(new_q) * R_k.transpose();
  const Mat3 Xi_1 = Xi_sum.block<3, 3>(0, 3);
  const Mat3 Xi_2 = Xi_sum.block<3, 3>(0, 6);
  const Mat3 Jr = Xi_sum.block<3, 3>(0, 9);
  const Mat3 Xi_3 = Xi_sum.block<3, 3>(0, 12);
  const Mat3 Xi_4 = Xi_sum.block<3, 3>(0, 15);

  InputSensitivities sens;
  sens.to_w[0] = dR * Jr * dt;
  sens.to_w[1] = -R_k.transpose() * Xi_4;
  sens.to_w[2] = -R_k.transpose() * Xi_3;
  sens.to_a[0].setZero();
  sens.to_a[1] = R_k.transpose() * Xi_2;
  sens.to_a[2] = R_k.transpose() * Xi_1;

  fill_F_and_G(*state, dt, w_hat, a_hat, R_k, dR, v_k, p_k, new_v, new_p, gravity_, sens,
               compute_H_Dw(state, w_raw), compute_H_Da(state, a_raw), compute_H_Tg(state, a_hat),
               F, G);
}

namespace {

/// d(D x)/d(six parameters) of a triangular scale/axis matrix D (see triangular_from_params).
Eigen::MatrixXd triangular_jacobian(bool upper, const Eigen::Vector3d& x) {
  Eigen::MatrixXd H = Eigen::MatrixXd::Zero(3, 6);
  if (upper) {
    H(0, 0) = x(0);
    H(0, 1) = x(1);
    H(0, 3) = x(2);
    H(1, 2) = x(1);
    H(1, 4) = x(2);
    H(2, 5) = x(2);
  } else {
    H(0, 0) = x(0);
    H(1, 1) = x(0);
    H(1, 3) = x(1);
    H(2, 2) = x(0);
    H(2, 4) = x(1);
    H(2, 5) = x(2);
  }
  return H;
}

}  // namespace

Eigen::MatrixXd Propagator::compute_H_Dw(const std::shared_ptr<State>& state,
                                         const Eigen::Vector3d& w_uncorrected) {
  return triangular_jacobian(
      state->options.imu_intrinsic_model != ImuIntrinsicModel::LowerTriangularGyroRotation,
      w_uncorrected);
}

Eigen::MatrixXd Propagator::compute_H_Da(const std::shared_ptr<State>& state,
                                         const Eigen::Vector3d& a_uncorrected) {
  return triangular_jacobian(
      state->options.imu_intrinsic_model != ImuIntrinsicModel::LowerTriangularGyroRotation,
      a_uncorrected);
}

Eigen::MatrixXd Propagator::compute_H_Tg(const std::shared_ptr<State>& state,
                                         const Eigen::Vector3d& a_inI) {
  (void)state;
  Eigen::MatrixXd H(3, 9);
  H << a_inI(0) * Mat3::Identity(), a_inI(1) * Mat3::Identity(), a_inI(2) * Mat3::Identity();
  return H;
}

}  // namespace zorvex_vio
