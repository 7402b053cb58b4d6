#ifndef ZORVEX_VIO_INIT_CPI_V2_HPP
#define ZORVEX_VIO_INIT_CPI_V2_HPP

#include "zorvex_vio/init/cpi_base.hpp"

namespace zorvex_vio {

/// Continuous preintegration, model 2: piecewise-constant local acceleration.
///
/// Gravity `gravity_lin` (global frame), rotated into the current frame with the preintegrated
/// rotation and the linearisation orientation `quat_k_lin` (q_GtoIk), is removed from each
/// accelerometer sample before integration. The error state grows by two 3-blocks: the
/// orientation error of frame k (15-17, left-multiplicative like every orientation error) and
/// the error of the global gravity vector (18-20). All bias Jacobians and `dalpha_dq`, `dbeta_dq`
/// (with respect to the orientation error of frame k) are read from the accumulated transition
/// matrix `phi` of the 21-dimensional error state: an error dx_k at k becomes phi dx_k at tau.
class CpiV2 : public CpiBase {
 public:
  CpiV2(double sigma_w, double sigma_wb, double sigma_a, double sigma_ab,
        bool average_samples = false);

  void feed_IMU(double t_0, double t_1, Eigen::Vector3d w_m_0, Eigen::Vector3d a_m_0,
                Eigen::Vector3d w_m_1 = Eigen::Vector3d::Zero(),
                Eigen::Vector3d a_m_1 = Eigen::Vector3d::Zero()) override;

  /// Covariance of the 21-dimensional error state (model 1's 15 followed by the orientation of
  /// frame k and the gravity term); starts at zero.
  Eigen::Matrix<double, 21, 21> P_meas = Eigen::Matrix<double, 21, 21>::Zero();
  /// Accumulated error-state transition over [k, tau]; starts at the identity.
  Eigen::Matrix<double, 21, 21> phi = Eigen::Matrix<double, 21, 21>::Identity();
  /// d alpha / d dtheta_k and d beta / d dtheta_k; start at zero.
  Eigen::Matrix3d dalpha_dq = Eigen::Matrix3d::Zero();
  Eigen::Matrix3d dbeta_dq = Eigen::Matrix3d::Zero();
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_INIT_CPI_V2_HPP
