// Mean integration of one IMU interval: discrete, fourth-order Runge-Kutta and closed form.
//
// The IMU state is q_GtoI (JPL), v_IinG, p_IinG with R_k = R(q_GtoI) mapping global into IMU
// coordinates, so R_k^T a_hat is the specific force in the global frame and the kinematics are
//   dq/dt = 1/2 Omega(w_hat) q,   dv/dt = R^T a_hat - g,   dp/dt = v,
// with g = (0, 0, g) the gravity vector of the z-up global frame.

#include <cmath>

#include "zorvex_vio/propagation/propagator.hpp"
#include "zorvex_vio/state/quat_ops.hpp"
#include "zorvex_vio/state/state.hpp"

namespace zorvex_vio {

void Propagator::predict_mean_discrete(const std::shared_ptr<State>& state, double dt,
                                       const Eigen::Vector3d& w_hat, const Eigen::Vector3d& a_hat,
                                       Eigen::Vector4d& new_q, Eigen::Vector3d& new_v,
                                       Eigen::Vector3d& new_p) const {
  const Eigen::Vector4d q_k = state->imu->quat();
  const Eigen::Matrix3d& R_k = state->imu->rotation();
  const Eigen::Vector3d v_k = state->imu->vel();
  const Eigen::Vector3d p_k = state->imu->pos();

  // Exact quaternion exponential of a constant rate: Omega^2 = -|w|^2 I.
  const double w_norm = w_hat.norm();
  const Eigen::Matrix4d omega = quat_omega(w_hat);
  Eigen::Matrix4d Q;
  if (w_norm > 1e-12) {
    Q = std::cos(0.5 * w_norm * dt) * Eigen::Matrix4d::Identity() +
        (std::sin(0.5 * w_norm * dt) / w_norm) * omega;
  } else {
    Q = Eigen::Matrix4d::Identity() + 0.5 * dt * omega;
  }
  new_q = quat_normalize(Q * q_k);

  // Force held at its start-of-interval global direction.
  const Eigen::Vector3d accel_global = R_k.transpose() * a_hat;
  new_v = v_k + accel_global * dt - gravity_ * dt;
  new_p = p_k + v_k * dt + 0.5 * accel_global * dt * dt - 0.5 * gravity_ * dt * dt;
}

void Propagator::predict_mean_rk4(const std::shared_ptr<State>& state, double dt,
                                  const Eigen::Vector3d& w_hat1, const Eigen::Vector3d& a_hat1,
                                  const Eigen::Vector3d& w_hat2, const Eigen::Vector3d& a_hat2,
                                  Eigen::Vector4d& new_q, Eigen::Vector3d& new_v,
                                  Eigen::Vector3d& new_p) const {
  const Eigen::Vector4d q_k = state->imu->quat();
  const Eigen::Vector3d w_alpha = (w_hat2 - w_hat1) / dt;
  const Eigen::Vector3d a_jerk = (a_hat2 - a_hat1) / dt;

  // Integrate the increment dq (q(t) = dq(t) (x) q_k) so that it starts at the identity.
  const Eigen::Vector4d dq_0(0.0, 0.0, 0.0, 1.0);
  const Eigen::Vector3d v_0 = state->imu->vel();
  const Eigen::Vector3d p_0 = state->imu->pos();
  Eigen::Vector3d w = w_hat1;
  Eigen::Vector3d a = a_hat1;

  // Increments (derivative times dt) of one stage at the given increment and velocity.
  const auto stage = [&](const Eigen::Vector4d& dq, const Eigen::Vector3d& v, Eigen::Vector4d& k_q,
                         Eigen::Vector3d& k_v, Eigen::Vector3d& k_p) {
    k_q = 0.5 * quat_omega(w) * dq * dt;
    const Eigen::Matrix3d R = quat_to_rotation(quat_product(dq, q_k));
    k_v = (R.transpose() * a - gravity_) * dt;
    k_p = v * dt;
  };

  Eigen::Vector4d k1_q, k2_q, k3_q, k4_q;
  Eigen::Vector3d k1_v, k2_v, k3_v, k4_v;
  Eigen::Vector3d k1_p, k2_p, k3_p, k4_p;

  stage(dq_0, v_0, k1_q, k1_v, k1_p);

  w += 0.5 * w_alpha * dt;
  a += 0.5 * a_jerk * dt;
  const Eigen::Vector4d dq_1 = quat_normalize(dq_0 + 0.5 * k1_q);
  const Eigen::Vector3d v_1 = v_0 + 0.5 * k1_v;
  stage(dq_1, v_1, k2_q, k2_v, k2_p);

  const Eigen::Vector4d dq_2 = quat_normalize(dq_0 + 0.5 * k2_q);
  const Eigen::Vector3d v_2 = v_0 + 0.5 * k2_v;
  stage(dq_2, v_2, k3_q, k3_v, k3_p);

  w += 0.5 * w_alpha * dt;
  a += 0.5 * a_jerk * dt;
  const Eigen::Vector4d dq_3 = quat_normalize(dq_0 + k3_q);
  const Eigen::Vector3d v_3 = v_0 + k3_v;
  stage(dq_3, v_3, k4_q, k4_v, k4_p);

  const Eigen::Vector4d dq =
      quat_normalize(dq_0 + k1_q / 6.0 + k2_q / 3.0 + k3_q / 3.0 + k4_q / 6.0);
  new_q = quat_product(dq, q_k);
  new_v = v_0 + k1_v / 6.0 + k2_v / 3.0 + k3_v / 3.0 + k4_v / 6.0;
  new_p = p_0 + k1_p / 6.0 + k2_p / 3.0 + k3_p / 3.0 + k4_p / 6.0;
}

void Propagator::predict_mean_analytic(const std::shared_ptr<State>& state, double dt,
                                       const Eigen::Vector3d& w_hat, const Eigen::Vector3d& a_hat,
                                       Eigen::Vector4d& new_q, Eigen::Vector3d& new_v,
                                       Eigen::Vector3d& new_p,
                                       const Eigen::Matrix<double, 3, 18>& Xi_sum) const {
  (void)w_hat;  // enters through Xi_sum
  const Eigen::Vector4d q_k = state->imu->quat();
  const Eigen::Matrix3d& R_k = state->imu->rotation();
  const Eigen::Vector3d v_k = state->imu->vel();
  const Eigen::Vector3d p_k = state->imu->pos();

  const Eigen::Matrix3d dR = Xi_sum.block<3, 3>(0, 0);
  const Eigen::Matrix3d Xi_1 = Xi_sum.block<3, 3>(0, 3);
  const Eigen::Matrix3d Xi_2 = Xi_sum.block<3, 3>(0, 6);

  new_q = quat_product(rotation_to_quat(dR), q_k);
  new_v = v_k + R_k.transpose() * Xi_1 * a_hat - gravity_ * dt;
  new_p = p_k + v_k * dt + R_k.transpose() * Xi_2 * a_hat - 0.5 * gravity_ * dt * dt;
}

}  // namespace zorvex_vio
