/*
 * Ties two successive IMU states together through measurements integrated once beforehand. The
 * constructor stores those measurements with their bias sensitivities and turns the covariance
 * into a whitening matrix. Evaluation shifts the stored values to the current biases of state 0,
 * compares them with the motion between the states, and whitens the 15 errors. The Jacobian is
 * first built over three error columns per block, then whitened and copied out with a padding
 * column for the quaternions.
 */
#include "factor_imu_cpi_v1.hpp"

#include <Eigen/Cholesky>

#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {

// The five 3 x 3 sensitivities share one type, so a swapped pair would still compile. The
// accelerometer bias comes before the gyroscope bias here, the reverse of the parameter blocks.
Factor_ImuCPIv1::Factor_ImuCPIv1(double deltatime, const Eigen::Vector3d& grav,
                                 const Eigen::Vector3d& alpha, const Eigen::Vector3d& beta,
                                 const Eigen::Vector4d& q_KtoK1, const Eigen::Vector3d& ba_lin,
                                 const Eigen::Vector3d& bg_lin, const Eigen::Matrix3d& J_q,
                                 const Eigen::Matrix3d& J_beta, const Eigen::Matrix3d& J_alpha,
                                 const Eigen::Matrix3d& H_beta, const Eigen::Matrix3d& H_alpha,
                                 const Eigen::Matrix<double, 15, 15>& covariance)
    : dt(deltatime),
      gravity(grav),
      alpha_meas(alpha),
      beta_meas(beta),
      q_meas(q_KtoK1),
      ba_lin_(ba_lin),
      bg_lin_(bg_lin),
      J_q_(J_q),
      J_beta_bw(J_beta),
      J_alpha_bw(J_alpha),
      J_beta_ba(H_beta),
      J_alpha_ba(H_alpha) {
  // Information by two triangular solves against the identity, then its upper Cholesky
  // factor: S^T S = P^-1.
  using Mat15 = Eigen::Matrix<double, 15, 15>;
  const Eigen::LLT<Mat15> llt_cov(covariance);
  Mat15 L_inv = llt_cov.matrixL().solve(Mat15::Identity());
  const Mat15 information = L_inv.transpose() * L_inv;
  // L_inv would also whiten the errors but is lower triangular; factoring again gives the upper
  // form. For a lone variance of 4, the information is 0.25 and the factor 0.5, so an error of 2
  // becomes 1.
  const Eigen::LLT<Mat15> llt_info(information);
  sqrt_info = llt_info.matrixL().transpose();

  set_num_residuals(15);
  for (int state = 0; state < 2; ++state) {
    mutable_parameter_block_sizes()->push_back(4);  // q_GtoI
    mutable_parameter_block_sizes()->push_back(3);  // gyroscope bias
    mutable_parameter_block_sizes()->push_back(3);  // velocity
    mutable_parameter_block_sizes()->push_back(3);  // accelerometer bias
    mutable_parameter_block_sizes()->push_back(3);  // position
  }
}

bool Factor_ImuCPIv1::Evaluate(double const* const* parameters, double* residuals,
                               double** jacobians) const {
  const Eigen::Vector4d q_0 = Eigen::Map<const Eigen::Vector4d>(parameters[0]);
  const Eigen::Vector3d bg_0 = Eigen::Map<const Eigen::Vector3d>(parameters[1]);
  const Eigen::Vector3d v_0 = Eigen::Map<const Eigen::Vector3d>(parameters[2]);
  const Eigen::Vector3d ba_0 = Eigen::Map<const Eigen::Vector3d>(parameters[3]);
  const Eigen::Vector3d p_0 = Eigen::Map<const Eigen::Vector3d>(parameters[4]);
  const Eigen::Vector4d q_1 = Eigen::Map<const Eigen::Vector4d>(parameters[5]);
  const Eigen::Vector3d bg_1 = Eigen::Map<const Eigen::Vector3d>(parameters[6]);
  const Eigen::Vector3d v_1 = Eigen::Map<const Eigen::Vector3d>(parameters[7]);
  const Eigen::Vector3d ba_1 = Eigen::Map<const Eigen::Vector3d>(parameters[8]);
  const Eigen::Vector3d p_1 = Eigen::Map<const Eigen::Vector3d>(parameters[9]);

  // The stored measurements are corrected with the biases of state 0 alone; those of state 1 enter
  // just through the two bias difference rows.
  const Eigen::Vector3d dbg = bg_0 - bg_lin_;
  const Eigen::Vector3d dba = ba_0 - ba_lin_;
  const Eigen::Matrix3d R_0 = quat_to_rotation(q_0);

  // First-order correction of the preintegrated rotation for the gyroscope bias.
  Eigen::Vector4d dq;
  // Half the rotation vector goes in the vector part, scalar last: a correction of 0.02 rad about
  // x gives (0.01, 0, 0, 1) before normalising.
  dq << 0.5 * J_q_ * dbg, 1.0;
  dq /= dq.norm();
  // E equals both A (x) B and C (x) dq. The partial products are kept because each Jacobian needs
  // the factors on either side of the quantity it varies.
  const Eigen::Vector4d A = quat_product(q_1, quat_inverse(q_0));
  const Eigen::Vector4d B = quat_product(quat_inverse(q_meas), dq);
  const Eigen::Vector4d C = quat_product(A, quat_inverse(q_meas));
  const Eigen::Vector4d E = quat_product(C, dq);

  // Gravity points up and is added, as an accelerometer at rest reads upwards. At rest with |g| =
  // 9.81 and dt = 0.1, dv is 0.981 and dp is 0.04905 along z, matching what integrating that
  // reading gives.
  const Eigen::Vector3d dv = v_1 - v_0 + gravity * dt;
  const Eigen::Vector3d dp = p_1 - p_0 - v_0 * dt + 0.5 * gravity * dt * dt;

  Eigen::Matrix<double, 15, 1> r;
  r.segment<3>(0) = 2.0 * E.head<3>();
  r.segment<3>(3) = bg_1 - bg_0;
  r.segment<3>(6) = R_0 * dv - (beta_meas + J_beta_bw * dbg + J_beta_ba * dba);
  r.segment<3>(9) = ba_1 - ba_0;
  r.segment<3>(12) = R_0 * dp - (alpha_meas + J_alpha_bw * dbg + J_alpha_ba * dba);
  Eigen::Map<Eigen::Matrix<double, 15, 1>>{residuals} = sqrt_info * r;

  if (jacobians == nullptr) return true;

  // Unweighted Jacobian over the error coordinates of the ten blocks, three columns each:
  // dtheta0, bg0, v0, ba0, p0, dtheta1, bg1, v1, ba1, p1.
  const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
  Eigen::Matrix<double, 15, 30> J = Eigen::Matrix<double, 15, 30>::Zero();
  const Eigen::Vector3d Av = A.head<3>(), Bv = B.head<3>(), Cv = C.head<3>(), Ev = E.head<3>();
  const double Aw = A(3), Bw = B(3), Cw = C(3), Ew = E(3);
  // The error of q_0 enters inverted between A and B, hence the product of both; with A and B at
  // identity this block is -I.
  J.block<3, 3>(0, 0) =
      Av * Bv.transpose() - (Aw * I - skew_symmetric(Av)) * (Bw * I + skew_symmetric(Bv));
  // The length of dq is taken as 1 here, which is exact when dbg is zero.
  J.block<3, 3>(0, 3) = (Cw * I - skew_symmetric(Cv)) * J_q_;
  J.block<3, 3>(0, 15) = Ew * I + skew_symmetric(Ev);
  J.block<3, 3>(3, 3) = -I;
  J.block<3, 3>(3, 18) = I;
  // Rotating by a left error changes R_0 dv by skew(R_0 dv) dtheta; the position row below follows
  // the same rule.
  J.block<3, 3>(6, 0) = skew_symmetric(R_0 * dv);
  J.block<3, 3>(6, 3) = -J_beta_bw;
  J.block<3, 3>(6, 6) = -R_0;
  J.block<3, 3>(6, 9) = -J_beta_ba;
  J.block<3, 3>(6, 21) = R_0;
  J.block<3, 3>(9, 9) = -I;
  J.block<3, 3>(9, 24) = I;
  J.block<3, 3>(12, 0) = skew_symmetric(R_0 * dp);
  J.block<3, 3>(12, 3) = -J_alpha_bw;
  J.block<3, 3>(12, 6) = -R_0 * dt;
  J.block<3, 3>(12, 9) = -J_alpha_ba;
  J.block<3, 3>(12, 12) = -R_0;
  J.block<3, 3>(12, 27) = R_0;
  // Whitening mixes rows, so the full product is formed before it is cut into blocks.
  const Eigen::Matrix<double, 15, 30> SJ = sqrt_info * J;

  for (int block = 0; block < 10; ++block) {
    // Ceres passes null for a block whose Jacobian it does not need, such as one held constant.
    if (jacobians[block] == nullptr) continue;
    const bool quaternion = block == 0 || block == 5;
    const int cols = quaternion ? 4 : 3;
    Eigen::Map<Eigen::Matrix<double, 15, Eigen::Dynamic, Eigen::RowMajor>> out(jacobians[block], 15,
                                                                               cols);
    // Error columns are evenly spaced although the parameter sizes differ: block 5, the second
    // quaternion, starts at column 15.
    out.leftCols<3>() = SJ.block<15, 3>(0, 3 * block);
    if (quaternion) out.col(3).setZero();
  }
  return true;
}

}  // namespace zorvex_vio
