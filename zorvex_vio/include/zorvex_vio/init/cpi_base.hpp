#ifndef ZORVEX_VIO_INIT_CPI_BASE_HPP
#define ZORVEX_VIO_INIT_CPI_BASE_HPP

#include <Eigen/Core>

namespace zorvex_vio {

/// Continuous IMU preintegration between two times k and tau: common data of both models.
///
/// A preintegrator condenses the IMU samples of [t_k, t_tau] into relative quantities that do
/// not depend on the state at k:
/// - `rot_k_to_tau` / `quat_k_to_tau`: R_k2tau, mapping frame-k coordinates into frame tau
///   (JPL quaternion stored (x, y, z, w), w >= 0);
/// - `beta` (m/s) and `alpha` (m): the integrated and double-integrated bias-corrected specific
///   force, expressed in frame k and free of gravity, so that with gravity g = (0, 0, |g|) in
///   the global frame G and R_k = R_GtoIk:
///     v_tau = v_k - g DT + R_k^T beta,  p_tau = p_k + v_k DT - 1/2 g DT^2 + R_k^T alpha;
/// - first-order Jacobians of these with respect to the gyroscope bias b_w and the accelerometer
///   bias b_a, taken at the linearisation biases `gyro_bias_lin`, `accel_bias_lin`;
/// - the covariance of the preintegrated error state.
///
/// Orientation error convention: left-multiplicative, R_true = (I - [dtheta]x) R_est. A bias
/// b_w = gyro_bias_lin + db moves the preintegrated rotation to
/// R_k2tau(b_w) ~ (I + [dq_dbw db]x) R_k2tau, i.e. q(b_w) ~ (-1/2 dq_dbw db, 1) (x) quat_k_to_tau.
///
/// Usage: construct, set the linearisation members, then call `feed_IMU` once per consecutive
/// sample pair in time order; afterwards only read. A new interval takes a new object.
class CpiBase {
 public:
  /// Noise densities: gyroscope white noise sigma_w (rad/s/sqrt(Hz)), gyroscope bias walk
  /// sigma_wb (rad/s^2/sqrt(Hz)), accelerometer white noise sigma_a (m/s^2/sqrt(Hz)) and
  /// accelerometer bias walk sigma_ab (m/s^3/sqrt(Hz)). `average_samples` integrates each
  /// interval with the mean of its two end samples instead of the first one.
  CpiBase(double sigma_w, double sigma_wb, double sigma_a, double sigma_ab,
          bool average_samples = false);
  virtual ~CpiBase() = default;

  /// Integrates [t_0, t_1] given the gyroscope (rad/s) and accelerometer (m/s^2) samples at
  /// both ends. A zero-length interval changes nothing.
  virtual void feed_IMU(double t_0, double t_1, Eigen::Vector3d w_m_0, Eigen::Vector3d a_m_0,
                        Eigen::Vector3d w_m_1 = Eigen::Vector3d::Zero(),
                        Eigen::Vector3d a_m_1 = Eigen::Vector3d::Zero()) = 0;

  bool average_samples;
  /// Integrated time DT (s).
  double delta_time = 0.0;
  /// Preintegrated position term (frame k, m).
  Eigen::Vector3d alpha = Eigen::Vector3d::Zero();
  /// Preintegrated velocity term (frame k, m/s).
  Eigen::Vector3d beta = Eigen::Vector3d::Zero();
  /// q_k_to_tau (JPL, (x, y, z, w)); always rotation_to_quat(rot_k_to_tau).
  Eigen::Vector4d quat_k_to_tau = Eigen::Vector4d(0.0, 0.0, 0.0, 1.0);
  /// R_k2tau.
  Eigen::Matrix3d rot_k_to_tau = Eigen::Matrix3d::Identity();

  /// Bias Jacobians (see the class comment for the orientation one).
  Eigen::Matrix3d dq_dbw = Eigen::Matrix3d::Zero();
  Eigen::Matrix3d dalpha_dbw = Eigen::Matrix3d::Zero();
  Eigen::Matrix3d dbeta_dbw = Eigen::Matrix3d::Zero();
  Eigen::Matrix3d dalpha_dba = Eigen::Matrix3d::Zero();
  Eigen::Matrix3d dbeta_dba = Eigen::Matrix3d::Zero();

  /// Biases subtracted from every sample (linearisation point), rad/s and m/s^2.
  Eigen::Vector3d gyro_bias_lin = Eigen::Vector3d::Zero();
  Eigen::Vector3d accel_bias_lin = Eigen::Vector3d::Zero();
  /// Linearisation orientation q_GtoIk and global gravity vector (model 2 only).
  Eigen::Vector4d quat_k_lin = Eigen::Vector4d::Zero();
  Eigen::Vector3d gravity_lin = Eigen::Vector3d::Zero();

  /// Continuous noise density Q_c, block-diagonal in the noise order
  /// (n_w, n_wb, n_a, n_ab).
  Eigen::Matrix<double, 12, 12> noise_density;
  /// Covariance of the preintegrated error state, order
  /// (dtheta 0-2, db_w 3-5, dbeta 6-8, db_a 9-11, dalpha 12-14).
  Eigen::Matrix<double, 15, 15> measurement_covariance = Eigen::Matrix<double, 15, 15>::Zero();

 protected:
  /// Rotation of one step of constant body rate w over dt (JPL: frame before -> frame after).
  static Eigen::Matrix3d step_rotation(const Eigen::Vector3d& w, double dt);
  /// Rates below this (rad/s, half a degree per second) use Taylor coefficients.
  static constexpr double kSmallRate = 0.008726646;

  const Eigen::Matrix3d I_3x3 = Eigen::Matrix3d::Identity();
  const Eigen::Vector3d e_1 = Eigen::Vector3d::UnitX();
  const Eigen::Vector3d e_2 = Eigen::Vector3d::UnitY();
  const Eigen::Vector3d e_3 = Eigen::Vector3d::UnitZ();
  const Eigen::Matrix3d e_1x;
  const Eigen::Matrix3d e_2x;
  const Eigen::Matrix3d e_3x;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_INIT_CPI_BASE_HPP
