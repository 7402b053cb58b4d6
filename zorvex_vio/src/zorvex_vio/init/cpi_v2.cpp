#include "zorvex_vio/init/cpi_v2.hpp"

#include <cmath>

#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {

CpiV2::CpiV2(double sigma_w, double sigma_wb, double sigma_a, double sigma_ab,
             bool average_samples_)
    : CpiBase(sigma_w, sigma_wb, sigma_a, sigma_ab, average_samples_) {}

void CpiV2::feed_IMU(double t_0, double t_1, Eigen::Vector3d w_m_0, Eigen::Vector3d a_m_0,
                     Eigen::Vector3d w_m_1, Eigen::Vector3d a_m_1) {
  const double dt = t_1 - t_0;
  delta_time += dt;
  if (dt == 0.0) return;

  const Eigen::Matrix3d R = rot_k_to_tau;
  const Eigen::Matrix3d R_Gk = quat_to_rotation(quat_k_lin);
  const Eigen::Vector3d g_in_k = R_Gk * gravity_lin;

  Eigen::Vector3d w_hat = w_m_0 - gyro_bias_lin;
  if (average_samples) w_hat = 0.5 * (w_hat + w_m_1 - gyro_bias_lin);
  const Eigen::Matrix3d R_step = step_rotation(w_hat, dt);
  const Eigen::Matrix3d R_new = R_step * R;

  // Local acceleration: specific force minus gravity seen in the current frame (frame t_0 for
  // the first sample, frame t_1 for the second).
  Eigen::Vector3d a_hat = a_m_0 - accel_bias_lin - R * g_in_k;
  if (average_samples) a_hat = 0.5 * (a_hat + a_m_1 - accel_bias_lin - R_new * g_in_k);

  const double w_norm = w_hat.norm();
  const double theta = w_norm * dt;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const Eigen::Matrix3d W = skew_symmetric(w_hat);
  const Eigen::Matrix3d W2 = W * W;
  const Eigen::Matrix3d R_back = R_new.transpose();

  double f1, f2, f3, f4;
  if (w_norm < kSmallRate) {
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
  const Eigen::Matrix3d H_al = R_back * ((dt * dt / 2.0) * I_3x3 + f1 * W + f2 * W2);
  const Eigen::Matrix3d H_be = R_back * (dt * I_3x3 + f3 * W + f4 * W2);
  alpha += beta * dt + H_al * a_hat;
  beta += H_be * a_hat;

  // Error-state dynamics, RK4 for both the covariance and the transition matrix (dPhi/dt =
  // F Phi). The gravity columns use R (the rotation at the start of the step) in every stage.
  // Gravity is removed with the current rotation, so an orientation error dtheta (frame tau)
  // acts on beta through the whole specific force a_hat + R g_k, not the local acceleration
  // alone; an orientation error dtheta_k of frame k moves g_k by [g_k]x dtheta_k; and the
  // gravity block is the global gravity vector itself (g_k = R_Gk g).
  using Mat21 = Eigen::Matrix<double, 21, 21>;
  using Mat21x12 = Eigen::Matrix<double, 21, 12>;
  const Eigen::Matrix3d gravity_q = R * skew_symmetric(g_in_k);
  const Eigen::Matrix3d gravity_g = R * R_Gk;
  auto make_F = [&](const Eigen::Matrix3d& R_x) -> Mat21 {
    Mat21 F = Mat21::Zero();
    F.block<3, 3>(0, 0) = -W;
    F.block<3, 3>(0, 3) = -I_3x3;
    F.block<3, 3>(6, 0) = -R_x.transpose() * skew_symmetric(a_hat + R_x * g_in_k);
    F.block<3, 3>(6, 9) = -R_x.transpose();
    F.block<3, 3>(6, 15) = -R_x.transpose() * gravity_q;
    F.block<3, 3>(6, 18) = -R_x.transpose() * gravity_g;
    F.block<3, 3>(12, 6) = I_3x3;
    return F;
  };
  auto make_G = [&](const Eigen::Matrix3d& R_x) -> Mat21x12 {
    Mat21x12 G = Mat21x12::Zero();
    G.block<3, 3>(0, 0) = -I_3x3;
    G.block<3, 3>(3, 3) = I_3x3;
    G.block<3, 3>(6, 6) = -R_x.transpose();
    G.block<3, 3>(9, 9) = I_3x3;
    return G;
  };
  const Eigen::Matrix3d R_mid = step_rotation(w_hat, dt / 2.0) * R;
  const Mat21 F1 = make_F(R), F2 = make_F(R_mid), F4 = make_F(R_new);
  const Mat21x12 G1 = make_G(R), G2 = make_G(R_mid), G4 = make_G(R_new);
  auto dP = [&](const Mat21& P, const Mat21& F, const Mat21x12& G) -> Mat21 {
    return F * P + P * F.transpose() + G * noise_density * G.transpose();
  };
  const Mat21 k1 = dP(P_meas, F1, G1);
  const Mat21 k2 = dP(P_meas + (dt / 2.0) * k1, F2, G2);
  const Mat21 k3 = dP(P_meas + (dt / 2.0) * k2, F2, G2);
  const Mat21 k4 = dP(P_meas + dt * k3, F4, G4);
  P_meas += (dt / 6.0) * (k1 + 2.0 * k2 + 2.0 * k3 + k4);
  P_meas = (0.5 * (P_meas + P_meas.transpose())).eval();
  measurement_covariance = P_meas.block<15, 15>(0, 0);

  const Mat21 p1 = F1 * phi;
  const Mat21 p2 = F2 * (phi + (dt / 2.0) * p1);
  const Mat21 p3 = F2 * (phi + (dt / 2.0) * p2);
  const Mat21 p4 = F4 * (phi + dt * p3);
  phi += (dt / 6.0) * (p1 + 2.0 * p2 + 2.0 * p3 + p4);

  // An error dx_k at k maps to phi dx_k at tau; with the left orientation error,
  // R(b_w) ~ (I - [phi_q,bw db]x) R, hence the sign of dq_dbw.
  dq_dbw = -phi.block<3, 3>(0, 3);
  dbeta_dbw = phi.block<3, 3>(6, 3);
  dbeta_dba = phi.block<3, 3>(6, 9);
  dalpha_dbw = phi.block<3, 3>(12, 3);
  dalpha_dba = phi.block<3, 3>(12, 9);
  dbeta_dq = phi.block<3, 3>(6, 15);
  dalpha_dq = phi.block<3, 3>(12, 15);

  rot_k_to_tau = R_new;
  quat_k_to_tau = rotation_to_quat(R_new);
}

}  // namespace zorvex_vio
