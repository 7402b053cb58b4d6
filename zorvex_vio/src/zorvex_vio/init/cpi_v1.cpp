#include "zorvex_vio/init/cpi_v1.hpp"

#include <cmath>

#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {

void CpiV1::feed_IMU(double t_0, double t_1, Eigen::Vector3d w_m_0, Eigen::Vector3d a_m_0,
                     Eigen::Vector3d w_m_1, Eigen::Vector3d a_m_1) {
  const double dt = t_1 - t_0;
  delta_time += dt;
  if (dt == 0.0) return;

  // Bias-corrected inputs, constant over the interval.
  Eigen::Vector3d w_hat = w_m_0 - gyro_bias_lin;
  Eigen::Vector3d a_hat = a_m_0 - accel_bias_lin;
  if (average_samples) {
    w_hat = 0.5 * (w_hat + w_m_1 - gyro_bias_lin);
    a_hat = 0.5 * (a_hat + a_m_1 - accel_bias_lin);
  }

  const double w_norm = w_hat.norm();
  const double theta = w_norm * dt;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const Eigen::Matrix3d W = skew_symmetric(w_hat);
  const Eigen::Matrix3d A = skew_symmetric(a_hat);
  const Eigen::Matrix3d Wt = skew_symmetric(w_hat * dt);
  const Eigen::Matrix3d W2 = W * W;
  const bool small = w_norm < kSmallRate;

  // Rotation over the step: R_step maps frame t_0 into frame t_1.
  const Eigen::Matrix3d R = rot_k_to_tau;
  const Eigen::Matrix3d R_step = step_rotation(w_hat, dt);
  const Eigen::Matrix3d R_new = R_step * R;
  const Eigen::Matrix3d R_back = R_new.transpose();

  // Closed-form integrals of the rotation over the step:
  //   int_0^dt R(s)^T ds         = R_back (dt I + f3 W + f4 W^2)
  //   int_0^dt int_0^s R(u)^T    = R_back (dt^2/2 I + f1 W + f2 W^2)
  double f1, f2, f3, f4;
  if (small) {
    f1 = -dt * dt * dt / 3.0;
    f2 = dt * dt * dt * dt / 8.0;
    f3 = -dt * dt / 2.0;
    f4 = dt * dt * dt / 6.0;
  } else {
    const double w2 = w_norm * w_norm;
    const double w3 = w2 * w_norm;
    const double w4 = w2 * w2;
    f1 = (theta * c - s) / w3;
    f2 = (theta * theta - 2.0 * c - 2.0 * theta * s + 2.0) / (2.0 * w4);
    f3 = (c - 1.0) / w2;
    f4 = (theta - s) / w3;
  }
  const Eigen::Matrix3d alpha_arg = (dt * dt / 2.0) * I_3x3 + f1 * W + f2 * W2;
  const Eigen::Matrix3d beta_arg = dt * I_3x3 + f3 * W + f4 * W2;
  const Eigen::Matrix3d H_al = R_back * alpha_arg;
  const Eigen::Matrix3d H_be = R_back * beta_arg;

  // Means (alpha uses beta before this step).
  alpha += beta * dt + H_al * a_hat;
  beta += H_be * a_hat;

  // Orientation-gyro bias Jacobian: right Jacobian of the step rotation.
  double g1, g2;
  if (small) {
    g1 = 0.5;
    g2 = 1.0 / 6.0;
  } else {
    g1 = (1.0 - c) / (theta * theta);
    g2 = (theta - s) / (theta * theta * theta);
  }
  const Eigen::Matrix3d Jr = I_3x3 - g1 * Wt + g2 * Wt * Wt;
  dq_dbw = R_step * dq_dbw + Jr * dt;

  // Accelerometer-bias Jacobians (alpha first, with the old dbeta_dba).
  dalpha_dba = dalpha_dba - H_al + dbeta_dba * dt;
  dbeta_dba -= H_be;

  // Gyroscope-bias Jacobians: the step's integrals depend on the bias through the rotation at
  // its start (dR_i) and through f1..f4 and W (the c5..c8 terms, derivatives of f1..f4 with
  // respect to the bias divided by -w_i).
  dalpha_dbw += dbeta_dbw * dt;
  double c5, c6, c7, c8;
  if (small) {
    c5 = -std::pow(dt, 4) / 12.0;
    c6 = std::pow(dt, 6) / 72.0;
    c7 = -std::pow(dt, 5) / 15.0;
    c8 = std::pow(dt, 5) / 60.0;
  } else {
    const double w4 = std::pow(w_norm, 4);
    const double w5 = std::pow(w_norm, 5);
    const double w6 = std::pow(w_norm, 6);
    c5 = (2.0 * (c - 1.0) + theta * s) / w4;
    c6 = ((c + 1.0) * theta * theta + 4.0 * (1.0 - c - theta * s)) / w6;
    c7 = (3.0 * theta * c + s * (theta * theta - 3.0)) / w5;
    c8 = ((c + 2.0) * theta - 3.0 * s) / w5;
  }
  const Eigen::Matrix3d* E[3] = {&e_1x, &e_2x, &e_3x};
  for (int i = 0; i < 3; ++i) {
    const Eigen::Matrix3d dR = -R_back * skew_symmetric(dq_dbw.col(i));
    const Eigen::Matrix3d& Ei = *E[i];
    const double wi = w_hat(i);
    const Eigen::Matrix3d d_alpha_arg =
        wi * c7 * W + wi * c6 * W2 - f1 * Ei - f2 * (Ei * W + W * Ei);
    const Eigen::Matrix3d d_beta_arg =
        wi * c5 * W + wi * c8 * W2 - f3 * Ei - f4 * (Ei * W + W * Ei);
    dalpha_dbw.col(i) += (dR * alpha_arg + R_back * d_alpha_arg) * a_hat;
    dbeta_dbw.col(i) += (dR * beta_arg + R_back * d_beta_arg) * a_hat;
  }

  // Covariance: one RK4 step of dP/dt = F P + P F^T + G Qc G^T. Only the rotation inside F and
  // G changes within the step: R at the start, R_half R in the middle, R_new at the end.
  const Eigen::Matrix3d R_mid = step_rotation(w_hat, dt / 2.0) * R;
  using Mat15 = Eigen::Matrix<double, 15, 15>;
  using Mat15x12 = Eigen::Matrix<double, 15, 12>;
  auto derivative = [&](const Mat15& P, const Eigen::Matrix3d& R_x) -> Mat15 {
    Mat15 F = Mat15::Zero();
    F.block<3, 3>(0, 0) = -W;
    F.block<3, 3>(0, 3) = -I_3x3;
    F.block<3, 3>(6, 0) = -R_x.transpose() * A;
    F.block<3, 3>(6, 9) = -R_x.transpose();
    F.block<3, 3>(12, 6) = I_3x3;
    Mat15x12 G = Mat15x12::Zero();
    G.block<3, 3>(0, 0) = -I_3x3;
    G.block<3, 3>(3, 3) = I_3x3;
    G.block<3, 3>(6, 6) = -R_x.transpose();
    G.block<3, 3>(9, 9) = I_3x3;
    return F * P + P * F.transpose() + G * noise_density * G.transpose();
  };
  Mat15& P = measurement_covariance;
  const Mat15 k1 = derivative(P, R);
  const Mat15 k2 = derivative(P + (dt / 2.0) * k1, R_mid);
  const Mat15 k3 = derivative(P + (dt / 2.0) * k2, R_mid);
  const Mat15 k4 = derivative(P + dt * k3, R_new);
  P += (dt / 6.0) * (k1 + 2.0 * k2 + 2.0 * k3 + k4);
  P = (0.5 * (P + P.transpose())).eval();

  rot_k_to_tau = R_new;
  quat_k_to_tau = rotation_to_quat(R_new);
}

}  // namespace zorvex_vio
