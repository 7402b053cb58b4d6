#ifndef ZORVEX_VIO_TEST_PROPAGATION_SINUSOID_TRAJECTORY_HPP
#define ZORVEX_VIO_TEST_PROPAGATION_SINUSOID_TRAJECTORY_HPP

// A smooth analytic 6-dof trajectory with closed-form velocity, acceleration and body rate, and
// the IMU readings it produces. Independent of the estimator's integration code: it is the
// ground truth the propagation is judged against.
//
// World frame G: z up, gravity (0, 0, -g) acting on the body. Orientation as yaw-pitch-roll,
// R_ItoG = Rz(yaw) Ry(pitch) Rx(roll); the stored quaternion is the JPL q_GtoI with
// R(q_GtoI) = R_ItoG^T. Readings: gyro = body rate in the IMU frame, accel = specific force
// R_GtoI (a_G + g e_z).

#include <cmath>
#include <random>

#include <Eigen/Core>

#include "zorvex_vio/base/imu_data.hpp"
#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {
namespace testing_support {

struct TruthSample {
  double time = 0.0;
  Eigen::Vector4d q_GtoI;
  Eigen::Matrix3d R_GtoI;
  Eigen::Vector3d p_IinG;
  Eigen::Vector3d v_IinG;
  Eigen::Vector3d a_IinG;
  Eigen::Vector3d w_IinI;
};

/// One sinusoid a * sin(f t + phase) + rate * t + offset and its first two derivatives.
struct Wave {
  double amplitude = 0.0;
  double frequency = 0.0;  // rad/s
  double phase = 0.0;
  double rate = 0.0;
  double offset = 0.0;

  double value(double t) const {
    return amplitude * std::sin(frequency * t + phase) + rate * t + offset;
  }
  double first(double t) const {
    return amplitude * frequency * std::cos(frequency * t + phase) + rate;
  }
  double second(double t) const {
    return -amplitude * frequency * frequency * std::sin(frequency * t + phase);
  }
};

/// Handheld-like motion: about 1 m/s, 1.5 m/s^2, roll/pitch swings of 0.3 rad and a slowly
/// turning, oscillating yaw (body rates up to about 0.8 rad/s).
class SinusoidTrajectory {
 public:
  SinusoidTrajectory() {
    position_[0] = {1.5, 0.7, 0.0, 0.0, 0.2};
    position_[1] = {1.2, 0.9, 0.8, 0.0, -0.3};
    position_[2] = {0.4, 1.1, 1.7, 0.0, 1.2};
    roll_ = {0.30, 1.3, 0.4, 0.0, 0.05};
    pitch_ = {0.25, 1.1, 2.1, 0.0, -0.1};
    yaw_ = {0.5, 0.8, 0.3, 0.15, 0.7};
  }

  TruthSample at(double t) const {
    TruthSample s;
    s.time = t;
    for (int i = 0; i < 3; ++i) {
      s.p_IinG(i) = position_[i].value(t);
      s.v_IinG(i) = position_[i].first(t);
      s.a_IinG(i) = position_[i].second(t);
    }
    const double r = roll_.value(t), p = pitch_.value(t), y = yaw_.value(t);
    const double dr = roll_.first(t), dp = pitch_.first(t), dy = yaw_.first(t);
    const Eigen::Matrix3d Rx = rot_x(r), Ry = rot_y(p), Rz = rot_z(y);
    const Eigen::Matrix3d R_ItoG = Rz * Ry * Rx;
    // R^T dR/dt = [w]x with the body rate w = Rx^T Ry^T (0,0,dy) + Rx^T (0,dp,0) + (dr,0,0).
    s.w_IinI = Rx.transpose() * Ry.transpose() * Eigen::Vector3d(0.0, 0.0, dy) +
               Rx.transpose() * Eigen::Vector3d(0.0, dp, 0.0) + Eigen::Vector3d(dr, 0.0, 0.0);
    s.R_GtoI = R_ItoG.transpose();
    s.q_GtoI = rotation_to_quat(s.R_GtoI);
    return s;
  }

  /// Noiseless, bias-free IMU reading at time t.
  ImuData imu(double t, double gravity) const {
    const TruthSample s = at(t);
    ImuData d;
    d.timestamp = t;
    d.gyro = s.w_IinI;
    d.accel = s.R_GtoI * (s.a_IinG + Eigen::Vector3d(0.0, 0.0, gravity));
    return d;
  }

  /// 16-vector (q_GtoI, p_IinG, v_IinG, b_g, b_a) of the truth with the given biases.
  Eigen::Matrix<double, 16, 1> imu_state(double t, const Eigen::Vector3d& b_g,
                                         const Eigen::Vector3d& b_a) const {
    const TruthSample s = at(t);
    Eigen::Matrix<double, 16, 1> x;
    x << s.q_GtoI, s.p_IinG, s.v_IinG, b_g, b_a;
    return x;
  }

 private:
  static Eigen::Matrix3d rot_x(double a) {
    Eigen::Matrix3d R;
    R << 1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a);
    return R;
  }
  static Eigen::Matrix3d rot_y(double a) {
    Eigen::Matrix3d R;
    R << std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a);
    return R;
  }
  static Eigen::Matrix3d rot_z(double a) {
    Eigen::Matrix3d R;
    R << std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1;
    return R;
  }

  Wave position_[3];
  Wave roll_;
  Wave pitch_;
  Wave yaw_;
};

/// 15-dim error (dtheta, dp, dv, db_g, db_a) of an estimate against the truth, in the filter's
/// convention: q_true = dq(dtheta) (x) q_est, everything else truth - estimate.
inline Eigen::Matrix<double, 15, 1> imu_error(const Eigen::Matrix<double, 16, 1>& truth,
                                              const Eigen::Matrix<double, 16, 1>& estimate) {
  Eigen::Matrix<double, 15, 1> e;
  Eigen::Vector4d dq = quat_product(truth.head<4>(), quat_inverse(estimate.head<4>()));
  e.head<3>() = 2.0 * dq.head<3>();
  e.tail<12>() = truth.tail<12>() - estimate.tail<12>();
  return e;
}

}  // namespace testing_support
}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_TEST_PROPAGATION_SINUSOID_TRAJECTORY_HPP
