// Continuous preintegration against an analytic trajectory: deltas over one second of
// noiseless IMU, bias Jacobians against re-integration with perturbed biases, and the
// covariance against the Monte Carlo spread of noisy integrations.

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/LU>

#include "factor_imu_cpi_v1.hpp"
#include "zorvex_vio/init/cpi_v1.hpp"
#include "zorvex_vio/init/cpi_v2.hpp"
#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {
namespace {

constexpr double kGravity = 9.81;

/// A smooth 6-dof motion: position, velocity and acceleration in closed form, orientation
/// R_ItoG = exp(phi(t)); body rates by central differences of the rotation.
struct Trajectory {
  Eigen::Vector3d p(double t) const {
    return {std::sin(1.1 * t), 0.5 * std::cos(0.7 * t), 0.3 * std::sin(1.3 * t)};
  }
  Eigen::Vector3d v(double t) const {
    return {1.1 * std::cos(1.1 * t), -0.35 * std::sin(0.7 * t), 0.39 * std::cos(1.3 * t)};
  }
  Eigen::Vector3d a(double t) const {
    return {-1.21 * std::sin(1.1 * t), -0.245 * std::cos(0.7 * t), -0.507 * std::sin(1.3 * t)};
  }
  Eigen::Matrix3d R_GtoI(double t) const {
    const Eigen::Vector3d phi(0.3 * std::sin(0.9 * t), 0.2 * std::cos(1.2 * t), 0.8 * t);
    return so3_exp(phi).transpose();
  }
  /// Body rate (JPL: dR_GtoI/dt = -[w]x R_GtoI), rad/s.
  Eigen::Vector3d w(double t) const {
    const double h = 1e-5;
    return -so3_log(R_GtoI(t + h) * R_GtoI(t - h).transpose()) / (2.0 * h);
  }
  /// Specific force in the IMU frame, m/s^2.
  Eigen::Vector3d f(double t) const {
    return R_GtoI(t) * (a(t) + Eigen::Vector3d(0.0, 0.0, kGravity));
  }
};

struct Sample {
  double t;
  Eigen::Vector3d w, a;
};

std::vector<Sample> noiseless_imu(const Trajectory& traj, double t0, double t1, double rate) {
  std::vector<Sample> samples;
  const int n = static_cast<int>(std::round((t1 - t0) * rate));
  for (int k = 0; k <= n; ++k) {
    const double t = t0 + (t1 - t0) * k / n;
    samples.push_back({t, traj.w(t), traj.f(t)});
  }
  return samples;
}

template <class Cpi>
void integrate(Cpi& cpi, const std::vector<Sample>& samples) {
  for (std::size_t k = 0; k + 1 < samples.size(); ++k) {
    cpi.feed_IMU(samples[k].t, samples[k + 1].t, samples[k].w, samples[k].a, samples[k + 1].w,
                 samples[k + 1].a);
  }
}

/// Model 2 removes gravity with the linearisation orientation of frame k.
void set_model2_linearisation(CpiBase& cpi, const Trajectory& traj, double t0) {
  cpi.quat_k_lin = rotation_to_quat(traj.R_GtoI(t0));
  cpi.gravity_lin = Eigen::Vector3d(0.0, 0.0, kGravity);
}

TEST(Preintegration, OneSecondOfNoiselessImuMatchesTheTrueRelativeMotion) {
  const Trajectory traj;
  const double t0 = 0.4, t1 = 1.4;
  const std::vector<Sample> samples = noiseless_imu(traj, t0, t1, 400.0);
  const Eigen::Matrix3d R_k = traj.R_GtoI(t0);
  const Eigen::Vector3d g(0.0, 0.0, kGravity);
  const double T = t1 - t0;
  const Eigen::Matrix3d R_k2tau_true = traj.R_GtoI(t1) * R_k.transpose();
  // Model 1 carries gravity inside alpha and beta, model 2 has removed it.
  const Eigen::Vector3d beta1 = R_k * (traj.v(t1) - traj.v(t0) + g * T);
  const Eigen::Vector3d alpha1 = R_k * (traj.p(t1) - traj.p(t0) - traj.v(t0) * T + 0.5 * g * T * T);
  const Eigen::Vector3d beta2 = R_k * (traj.v(t1) - traj.v(t0));
  const Eigen::Vector3d alpha2 = R_k * (traj.p(t1) - traj.p(t0) - traj.v(t0) * T);

  for (bool average : {true, false}) {
    SCOPED_TRACE(average ? "averaged samples" : "first sample of each interval");
    CpiV1 v1(1e-3, 1e-4, 1e-2, 1e-3, average);
    integrate(v1, samples);
    CpiV2 v2(1e-3, 1e-4, 1e-2, 1e-3, average);
    set_model2_linearisation(v2, traj, t0);
    integrate(v2, samples);
    // Averaging is second-order accurate; holding the first sample only first-order.
    const double tol = average ? 1e-4 : 1e-2;
    for (const CpiBase* cpi :
         {static_cast<const CpiBase*>(&v1), static_cast<const CpiBase*>(&v2)}) {
      EXPECT_NEAR(cpi->delta_time, T, 1e-12);
      EXPECT_LT(so3_log(cpi->rot_k_to_tau * R_k2tau_true.transpose()).norm(), tol);
      EXPECT_LT((quat_to_rotation(cpi->quat_k_to_tau) - cpi->rot_k_to_tau).norm(), 1e-12);
    }
    EXPECT_LT((v1.beta - beta1).norm(), 10 * tol)
        << v1.beta.transpose() << " vs " << beta1.transpose();
    EXPECT_LT((v1.alpha - alpha1).norm(), 10 * tol);
    EXPECT_LT((v2.beta - beta2).norm(), 10 * tol)
        << v2.beta.transpose() << " vs " << beta2.transpose();
    EXPECT_LT((v2.alpha - alpha2).norm(), 10 * tol);
  }
}

TEST(Preintegration, ZeroLengthStepsAndConstantSpecificForceWithoutRotation) {
  CpiV1 cpi(1e-3, 1e-4, 1e-2, 1e-3, true);
  const Eigen::Vector3d a(0.3, -0.2, 9.9);
  const Eigen::Vector3d zero = Eigen::Vector3d::Zero();
  double t = 0.0;
  for (int k = 0; k < 100; ++k, t += 0.01) {
    cpi.feed_IMU(t, t + 0.01, zero, a, zero, a);
    const Eigen::Matrix<double, 15, 15> before = cpi.measurement_covariance;
    const double time_before = cpi.delta_time;
    cpi.feed_IMU(t + 0.01, t + 0.01, zero, a, zero, a);  // dt = 0 changes nothing
    EXPECT_EQ(cpi.delta_time, time_before);
    EXPECT_TRUE(cpi.measurement_covariance == before);
    EXPECT_TRUE(cpi.measurement_covariance == cpi.measurement_covariance.transpose());
  }
  const double T = 1.0;
  EXPECT_LT((cpi.beta - T * a).norm(), 1e-12);
  EXPECT_LT((cpi.alpha - 0.5 * T * T * a).norm(), 1e-12);
  EXPECT_LT((cpi.dbeta_dba + T * Eigen::Matrix3d::Identity()).norm(), 1e-12);
  EXPECT_LT((cpi.dalpha_dba + 0.5 * T * T * Eigen::Matrix3d::Identity()).norm(), 1e-12);
  EXPECT_TRUE(cpi.rot_k_to_tau.isIdentity(0.0));
}

/// Bias Jacobians of both models against central differences of whole re-integrations.
TEST(Preintegration, BiasJacobiansMatchReintegrationWithPerturbedBiases) {
  const Trajectory traj;
  const double t0 = 0.2, t1 = 1.2;
  const std::vector<Sample> samples = noiseless_imu(traj, t0, t1, 200.0);
  const Eigen::Vector3d bw0(0.01, -0.02, 0.015), ba0(0.05, 0.1, -0.08);

  for (int model : {1, 2}) {
    SCOPED_TRACE(model == 1 ? "model 1" : "model 2");
    auto run = [&](const Eigen::Vector3d& bw, const Eigen::Vector3d& ba,
                   const Eigen::Vector3d& dtheta_k = Eigen::Vector3d::Zero()) {
      std::unique_ptr<CpiBase> cpi;
      if (model == 1) {
        cpi = std::make_unique<CpiV1>(1e-3, 1e-4, 1e-2, 1e-3, true);
      } else {
        cpi = std::make_unique<CpiV2>(1e-3, 1e-4, 1e-2, 1e-3, true);
        set_model2_linearisation(*cpi, traj, t0);
        cpi->quat_k_lin = quat_small_angle_update(cpi->quat_k_lin, dtheta_k);
      }
      cpi->gyro_bias_lin = bw;
      cpi->accel_bias_lin = ba;
      for (std::size_t k = 0; k + 1 < samples.size(); ++k) {
        cpi->feed_IMU(samples[k].t, samples[k + 1].t, samples[k].w, samples[k].a, samples[k + 1].w,
                      samples[k + 1].a);
      }
      return cpi;
    };
    const std::unique_ptr<CpiBase> nominal = run(bw0, ba0);
    const double h = 1e-6;
    Eigen::Matrix3d dq_dbw, dalpha_dbw, dbeta_dbw, dalpha_dba, dbeta_dba;
    for (int i = 0; i < 3; ++i) {
      const Eigen::Vector3d e = h * Eigen::Vector3d::Unit(i);
      const auto wp = run(bw0 + e, ba0), wm = run(bw0 - e, ba0);
      // R(b + db) = (I + [dq_dbw db]x) R(b).
      dq_dbw.col(i) = so3_log(wp->rot_k_to_tau * wm->rot_k_to_tau.transpose()) / (2.0 * h);
      dalpha_dbw.col(i) = (wp->alpha - wm->alpha) / (2.0 * h);
      dbeta_dbw.col(i) = (wp->beta - wm->beta) / (2.0 * h);
      const auto ap = run(bw0, ba0 + e), am = run(bw0, ba0 - e);
      dalpha_dba.col(i) = (ap->alpha - am->alpha) / (2.0 * h);
      dbeta_dba.col(i) = (ap->beta - am->beta) / (2.0 * h);
    }
    // Model 1's recursions are exact derivatives of its discrete integration; model 2 reads
    // them off a Runge-Kutta transition matrix, accurate to the step size.
    const double tol = model == 1 ? 1e-5 : 2e-3;
    EXPECT_LT((nominal->dq_dbw - dq_dbw).norm(), tol * dq_dbw.norm()) << nominal->dq_dbw << "\n"
                                                                      << dq_dbw;
    EXPECT_LT((nominal->dalpha_dbw - dalpha_dbw).norm(), tol * dalpha_dbw.norm())
        << nominal->dalpha_dbw << "\n\n"
        << dalpha_dbw;
    EXPECT_LT((nominal->dbeta_dbw - dbeta_dbw).norm(), tol * dbeta_dbw.norm())
        << nominal->dbeta_dbw << "\n\n"
        << dbeta_dbw;
    EXPECT_LT((nominal->dalpha_dba - dalpha_dba).norm(), tol * dalpha_dba.norm());
    EXPECT_LT((nominal->dbeta_dba - dbeta_dba).norm(), tol * dbeta_dba.norm());
    if (model == 2) {
      // Model 2 also depends on the orientation of frame k used to remove gravity.
      Eigen::Matrix3d dalpha_dq, dbeta_dq;
      for (int i = 0; i < 3; ++i) {
        const Eigen::Vector3d e = h * Eigen::Vector3d::Unit(i);
        const auto qp = run(bw0, ba0, e), qm = run(bw0, ba0, -e);
        dalpha_dq.col(i) = (qp->alpha - qm->alpha) / (2.0 * h);
        dbeta_dq.col(i) = (qp->beta - qm->beta) / (2.0 * h);
      }
      const auto& v2 = static_cast<const CpiV2&>(*nominal);
      EXPECT_LT((v2.dalpha_dq - dalpha_dq).norm(), tol * dalpha_dq.norm()) << v2.dalpha_dq << "\n\n"
                                                                           << dalpha_dq;
      EXPECT_LT((v2.dbeta_dq - dbeta_dq).norm(), tol * dbeta_dq.norm()) << v2.dbeta_dq << "\n\n"
                                                                        << dbeta_dq;
    }
  }
}

/// Error of a noisy integration against the noiseless one, in the preintegration error order
/// (dtheta with R_true = (I - [dtheta]x) R_est, then true - estimate).
TEST(Preintegration, CovarianceMatchesMonteCarloSpread) {
  const Trajectory traj;
  const double rate = 200.0, t0 = 0.0, t1 = 1.0, dt = 1.0 / rate;
  const std::vector<Sample> samples = noiseless_imu(traj, t0, t1, rate);
  // Noise densities well above the defaults, so the spread dominates rounding.
  const double sw = 0.01, swb = 0.002, sa = 0.1, sab = 0.02;
  CpiV1 truth(sw, swb, sa, sab, false);
  integrate(truth, samples);
  const Eigen::Matrix<double, 15, 15> P = truth.measurement_covariance;
  const Eigen::Matrix<double, 15, 15> P_inv = P.inverse();

  std::mt19937 rng(7);
  std::normal_distribution<double> n(0.0, 1.0);
  auto noise = [&](double sigma) -> Eigen::Vector3d {
    return Eigen::Vector3d(n(rng), n(rng), n(rng)) * sigma;
  };
  const int runs = 400;
  Eigen::Matrix<double, 15, 15> spread = Eigen::Matrix<double, 15, 15>::Zero();
  double nees = 0.0;
  for (int r = 0; r < runs; ++r) {
    CpiV1 cpi(sw, swb, sa, sab, false);
    Eigen::Vector3d bw = Eigen::Vector3d::Zero(), ba = Eigen::Vector3d::Zero();
    for (std::size_t k = 0; k + 1 < samples.size(); ++k) {
      // Discrete white noise of a continuous density: sigma / sqrt(dt); bias walk: sigma sqrt(dt).
      const Eigen::Vector3d w = samples[k].w + bw + noise(sw / std::sqrt(dt));
      const Eigen::Vector3d a = samples[k].a + ba + noise(sa / std::sqrt(dt));
      cpi.feed_IMU(samples[k].t, samples[k + 1].t, w, a);
      bw += noise(swb * std::sqrt(dt));
      ba += noise(sab * std::sqrt(dt));
    }
    Eigen::Matrix<double, 15, 1> e;
    e.segment<3>(0) = -so3_log(truth.rot_k_to_tau * cpi.rot_k_to_tau.transpose());
    e.segment<3>(3) = bw;
    e.segment<3>(6) = truth.beta - cpi.beta;
    e.segment<3>(9) = ba;
    e.segment<3>(12) = truth.alpha - cpi.alpha;
    spread += e * e.transpose() / runs;
    nees += e.dot(P_inv * e) / runs;
  }
  // Mean NEES of a consistent 15-dof error is 15 (standard error ~0.3 with 400 runs); any
  // wrong sign of a correlation or a mis-scaled block moves it far away.
  EXPECT_NEAR(nees, 15.0, 1.5);
  for (int i = 0; i < 15; ++i) {
    EXPECT_NEAR(spread(i, i) / P(i, i), 1.0, 0.25) << "state " << i;
  }
}

}  // namespace
}  // namespace zorvex_vio

namespace zorvex_vio {
namespace {

// The IMU cost term and the preintegrator agree on every convention: preintegrated with
// biases off the truth, the term evaluated at the true states and true biases vanishes up to
// the second-order error of the bias correction.
TEST(Preintegration, ImuTermOfARealPreintegrationVanishesAtTheTrueStates) {
  const Trajectory traj;
  const double t0 = 0.3, t1 = 0.6;
  const Eigen::Vector3d bg_true(0.004, -0.003, 0.002), ba_true(0.04, -0.03, 0.05);
  std::vector<Sample> samples = noiseless_imu(traj, t0, t1, 400.0);
  for (Sample& s : samples) {
    s.w += bg_true;
    s.a += ba_true;
  }
  const Eigen::Vector3d g(0.0, 0.0, kGravity);
  for (const Eigen::Vector3d& bg_offset :
       {Eigen::Vector3d(0.0, 0.0, 0.0), Eigen::Vector3d(0.01, -0.02, 0.015)}) {
    CpiV1 cpi(1e-3, 5e-5, 1e-2, 2e-3, true);
    cpi.gyro_bias_lin = bg_true + bg_offset;
    cpi.accel_bias_lin = ba_true + Eigen::Vector3d(-0.1, 0.05, 0.08);
    integrate(cpi, samples);
    const Factor_ImuCPIv1 factor(cpi.delta_time, g, cpi.alpha, cpi.beta, cpi.quat_k_to_tau,
                                 cpi.accel_bias_lin, cpi.gyro_bias_lin, cpi.dq_dbw, cpi.dbeta_dbw,
                                 cpi.dalpha_dbw, cpi.dbeta_dba, cpi.dalpha_dba,
                                 cpi.measurement_covariance);
    const Eigen::Vector4d q0 = rotation_to_quat(traj.R_GtoI(t0));
    const Eigen::Vector4d q1 = rotation_to_quat(traj.R_GtoI(t1));
    const Eigen::Vector3d v0 = traj.v(t0), v1 = traj.v(t1), p0 = traj.p(t0), p1 = traj.p(t1);
    const double* params[10] = {q0.data(), bg_true.data(), v0.data(), ba_true.data(), p0.data(),
                                q1.data(), bg_true.data(), v1.data(), ba_true.data(), p1.data()};
    Eigen::Matrix<double, 15, 1> whitened;
    ASSERT_TRUE(factor.Evaluate(params, whitened.data(), nullptr));
    const Eigen::Matrix<double, 15, 1> r =
        factor.sqrt_info.triangularView<Eigen::Upper>().solve(whitened);
    EXPECT_LT(r.segment<3>(0).norm(), 2e-5) << r.transpose();   // rad
    EXPECT_LT(r.segment<3>(6).norm(), 2e-4) << r.transpose();   // m/s
    EXPECT_LT(r.segment<3>(12).norm(), 2e-5) << r.transpose();  // m
  }
}

}  // namespace
}  // namespace zorvex_vio
