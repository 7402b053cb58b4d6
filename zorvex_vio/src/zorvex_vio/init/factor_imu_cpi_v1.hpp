#ifndef ZORVEX_VIO_INIT_FACTOR_IMU_CPI_V1_HPP
#define ZORVEX_VIO_INIT_FACTOR_IMU_CPI_V1_HPP

#include <ceres/cost_function.h>
#include <Eigen/Core>

namespace zorvex_vio {

/// IMU term between two consecutive IMU states built from a model-1 preintegrator (CpiV1).
///
/// Parameter blocks, per state (state 0 first, then state 1): q_GtoI (4, JPL, updated through
/// State_JPLQuatLocal), gyroscope bias (3, rad/s), velocity v_IinG (3, m/s), accelerometer
/// bias (3, m/s^2), position p_IinG (3, m). Global frame z up with gravity g = (0, 0, |g|).
///
/// Residual (15, whitened by the preintegration covariance), in the preintegration error order:
///   r_theta = 2 vec(q1 (x) q0^-1 (x) q_meas^-1 (x) dq),  dq = normalised(1/2 J_q db_g, 1)
///   r_bg    = b_g1 - b_g0
///   r_beta  = R0 (v1 - v0 + g DT) - (beta + dbeta/db_w db_g + dbeta/db_a db_a)
///   r_ba    = b_a1 - b_a0
///   r_alpha = R0 (p1 - p0 - v0 DT + 1/2 g DT^2) - (alpha + dalpha/db_w db_g + dalpha/db_a db_a)
/// with R0 = R(q0) = R_GtoI0 and db = (bias of state 0) - (linearisation bias).
/// Jacobians of quaternion blocks are with respect to the left error dtheta (first three
/// columns, fourth column zero).
class Factor_ImuCPIv1 : public ceres::CostFunction {
 public:
  /// `P` is the 15 x 15 preintegration covariance; it must be positive definite.
  Factor_ImuCPIv1(double deltatime, const Eigen::Vector3d& grav, const Eigen::Vector3d& alpha,
                  const Eigen::Vector3d& beta, const Eigen::Vector4d& q_KtoK1,
                  const Eigen::Vector3d& ba_lin, const Eigen::Vector3d& bg_lin,
                  const Eigen::Matrix3d& J_q, const Eigen::Matrix3d& J_beta,
                  const Eigen::Matrix3d& J_alpha, const Eigen::Matrix3d& H_beta,
                  const Eigen::Matrix3d& H_alpha, const Eigen::Matrix<double, 15, 15>& covariance);

  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override;

  double dt;
  Eigen::Vector3d gravity;
  Eigen::Vector3d alpha_meas;
  Eigen::Vector3d beta_meas;
  Eigen::Vector4d q_meas;
  Eigen::Vector3d ba_lin_;
  Eigen::Vector3d bg_lin_;
  /// d(orientation)/d b_w, d beta/d b_w, d alpha/d b_w, d beta/d b_a, d alpha/d b_a.
  Eigen::Matrix3d J_q_;
  Eigen::Matrix3d J_beta_bw;
  Eigen::Matrix3d J_alpha_bw;
  Eigen::Matrix3d J_beta_ba;
  Eigen::Matrix3d J_alpha_ba;
  /// Upper-triangular square-root information: S^T S = covariance^-1.
  Eigen::Matrix<double, 15, 15> sqrt_info;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_INIT_FACTOR_IMU_CPI_V1_HPP
