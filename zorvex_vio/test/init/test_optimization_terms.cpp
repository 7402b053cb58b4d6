// Cost terms of the dynamic initializer's batch problem: analytic Jacobians against central
// differences (quaternion blocks perturbed through the solver's own update), the IMU term's
// zero residual at consistent states, the quaternion update itself and the prior kinds.

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "factor_generic_prior.hpp"
#include "factor_image_reproj_calib.hpp"
#include "factor_imu_cpi_v1.hpp"
#include "state_jpl_quat_local.hpp"
#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {
namespace {

Eigen::Vector4d random_quat(std::mt19937& rng) {
  std::normal_distribution<double> n(0.0, 1.0);
  return quat_normalize(Eigen::Vector4d(n(rng), n(rng), n(rng), n(rng)));
}

Eigen::Vector3d random_vec(std::mt19937& rng, double scale) {
  std::normal_distribution<double> n(0.0, scale);
  return Eigen::Vector3d(n(rng), n(rng), n(rng));
}

/// Compares every block Jacobian of `cost` at `params` with central differences. Blocks of
/// size 4 are quaternions: perturbed with State_JPLQuatLocal::Plus, compared on the first three
/// columns (the fourth must be zero). `rel_tol` is relative to the largest Jacobian entry of the
/// block (at least 1), `abs_tol` an absolute floor for terms evaluated in single precision.
void expect_jacobians_match(const ceres::CostFunction& cost,
                            std::vector<std::vector<double>> params, double step, double rel_tol,
                            double abs_tol = 0.0) {
  const std::vector<int32_t>& sizes = cost.parameter_block_sizes();
  const int m = cost.num_residuals();
  auto evaluate = [&](const std::vector<std::vector<double>>& p, Eigen::VectorXd& r,
                      std::vector<std::vector<double>>* jac) {
    std::vector<const double*> ptrs;
    for (const auto& block : p)
      ptrs.push_back(block.data());
    r.resize(m);
    std::vector<double*> jptrs;
    if (jac) {
      jac->assign(sizes.size(), {});
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        (*jac)[i].assign(static_cast<std::size_t>(m * sizes[i]), 0.0);
        jptrs.push_back((*jac)[i].data());
      }
    }
    ASSERT_TRUE(cost.Evaluate(ptrs.data(), r.data(), jac ? jptrs.data() : nullptr));
  };
  Eigen::VectorXd r0;
  std::vector<std::vector<double>> analytic;
  evaluate(params, r0, &analytic);
  ASSERT_TRUE(r0.allFinite());
  const State_JPLQuatLocal plus;
  for (std::size_t b = 0; b < sizes.size(); ++b) {
    SCOPED_TRACE("parameter block " + std::to_string(b));
    const bool quat = sizes[b] == 4;
    const int local = quat ? 3 : sizes[b];
    Eigen::MatrixXd numeric(m, local);
    for (int j = 0; j < local; ++j) {
      std::vector<std::vector<double>> pp = params, pm = params;
      if (quat) {
        Eigen::Vector3d d = Eigen::Vector3d::Zero();
        d(j) = step;
        plus.Plus(params[b].data(), d.data(), pp[b].data());
        d(j) = -step;
        plus.Plus(params[b].data(), d.data(), pm[b].data());
      } else {
        pp[b][static_cast<std::size_t>(j)] += step;
        pm[b][static_cast<std::size_t>(j)] -= step;
      }
      Eigen::VectorXd rp, rm;
      evaluate(pp, rp, nullptr);
      evaluate(pm, rm, nullptr);
      numeric.col(j) = (rp - rm) / (2.0 * step);
    }
    const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>
        J(analytic[b].data(), m, sizes[b]);
    const double scale = std::max(1.0, numeric.cwiseAbs().maxCoeff());
    EXPECT_LT((J.leftCols(local) - numeric).cwiseAbs().maxCoeff(), rel_tol * scale + abs_tol)
        << "analytic\n"
        << J.leftCols(local) << "\nnumeric\n"
        << numeric;
    if (quat) {
      EXPECT_TRUE(J.col(3).isZero(0.0));
    }
  }
}

std::vector<double> as_vector(const Eigen::VectorXd& v) {
  return std::vector<double>(v.data(), v.data() + v.size());
}

/// A preintegration-like measurement with random but plausible values and a positive
/// definite covariance.
struct ImuMeasurement {
  double dt = 0.3;
  Eigen::Vector3d g{0.0, 0.0, 9.81};
  Eigen::Vector3d alpha, beta, ba_lin, bg_lin;
  Eigen::Vector4d q_meas;
  Eigen::Matrix3d J_q, J_beta_bw, J_alpha_bw, J_beta_ba, J_alpha_ba;
  Eigen::Matrix<double, 15, 15> P;
  explicit ImuMeasurement(std::mt19937& rng) {
    alpha = random_vec(rng, 0.5);
    beta = random_vec(rng, 1.0);
    ba_lin = random_vec(rng, 0.05);
    bg_lin = random_vec(rng, 0.01);
    q_meas = quat_small_angle_update(Eigen::Vector4d(0, 0, 0, 1), random_vec(rng, 0.3));
    J_q = dt * Eigen::Matrix3d::Identity() + 0.01 * Eigen::Matrix3d::Random();
    J_beta_bw = 0.1 * Eigen::Matrix3d::Random();
    J_alpha_bw = 0.05 * Eigen::Matrix3d::Random();
    J_beta_ba = -dt * Eigen::Matrix3d::Identity();
    J_alpha_ba = -0.5 * dt * dt * Eigen::Matrix3d::Identity();
    const Eigen::Matrix<double, 15, 15> A = Eigen::Matrix<double, 15, 15>::Random();
    P = 1e-4 * (A * A.transpose() + Eigen::Matrix<double, 15, 15>::Identity());
  }
  Factor_ImuCPIv1 factor() const {
    return Factor_ImuCPIv1(dt, g, alpha, beta, q_meas, ba_lin, bg_lin, J_q, J_beta_bw, J_alpha_bw,
                           J_beta_ba, J_alpha_ba, P);
  }
};

TEST(OptimizationTerms, ImuTermJacobiansMatchNumericalDifferentiation) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const ImuMeasurement meas(rng);
    const Factor_ImuCPIv1 factor = meas.factor();
    // Blocks: q0, bg0, v0, ba0, p0, q1, bg1, v1, ba1, p1; the accelerometer bias of state 0 off
    // its linearisation point. The gyroscope bias sits at it in even trials: elsewhere the
    // normalisation of the bias-corrected rotation, which by design is not differentiated,
    // adds a second-order term.
    const double bg_offset = trial % 2 == 0 ? 0.0 : 0.005;
    std::vector<std::vector<double>> params{
        as_vector(random_quat(rng)),      as_vector(meas.bg_lin + random_vec(rng, bg_offset)),
        as_vector(random_vec(rng, 1.0)),  as_vector(meas.ba_lin + random_vec(rng, 0.02)),
        as_vector(random_vec(rng, 2.0)),  as_vector(random_quat(rng)),
        as_vector(random_vec(rng, 0.01)), as_vector(random_vec(rng, 1.0)),
        as_vector(random_vec(rng, 0.05)), as_vector(random_vec(rng, 2.0))};
    expect_jacobians_match(factor, params, 1e-6, bg_offset == 0.0 ? 1e-6 : 1e-3);
  }
}

TEST(OptimizationTerms, ImuTermVanishesAtStatesThatReproduceThePreintegration) {
  std::mt19937 rng(5);
  const ImuMeasurement meas(rng);
  const Factor_ImuCPIv1 factor = meas.factor();
  const Eigen::Vector4d q0 = random_quat(rng);
  const Eigen::Matrix3d R0 = quat_to_rotation(q0);
  const Eigen::Vector3d p0 = random_vec(rng, 2.0), v0 = random_vec(rng, 1.0);
  // v1 = v0 - g dt + R0^T beta, p1 = p0 + v0 dt - 1/2 g dt^2 + R0^T alpha, q1 = q_meas (x) q0.
  const Eigen::Vector3d v1 = v0 - meas.g * meas.dt + R0.transpose() * meas.beta;
  const Eigen::Vector3d p1 =
      p0 + v0 * meas.dt - 0.5 * meas.g * meas.dt * meas.dt + R0.transpose() * meas.alpha;
  const Eigen::Vector4d q1 = quat_product(meas.q_meas, q0);
  std::vector<std::vector<double>> params{
      as_vector(q0), as_vector(meas.bg_lin), as_vector(v0), as_vector(meas.ba_lin), as_vector(p0),
      as_vector(q1), as_vector(meas.bg_lin), as_vector(v1), as_vector(meas.ba_lin), as_vector(p1)};
  std::vector<const double*> ptrs;
  for (const auto& block : params)
    ptrs.push_back(block.data());
  Eigen::Matrix<double, 15, 1> r;
  ASSERT_TRUE(factor.Evaluate(ptrs.data(), r.data(), nullptr));
  EXPECT_LT(r.norm(), 1e-8) << r.transpose();
  // Whitening: S^T S is the inverse covariance.
  EXPECT_LT((factor.sqrt_info.transpose() * factor.sqrt_info * meas.P -
             Eigen::Matrix<double, 15, 15>::Identity())
                .norm(),
            1e-8);
}

TEST(OptimizationTerms, ReprojectionJacobiansMatchNumericalDifferentiationForBothLensModels) {
  struct Case {
    const char* name;
    bool fisheye;
    std::vector<double> intrinsics;
  };
  const std::vector<Case> cases{
      {"radial-tangential", false, {460.0, 455.0, 320.0, 240.0, -0.28, 0.07, 2e-4, 1.7e-5}},
      {"radial-tangential, no distortion", false, {400.0, 400.0, 320.0, 240.0, 0, 0, 0, 0}},
      {"equidistant", true, {380.0, 381.0, 320.0, 240.0, -0.01, 0.02, -0.005, 0.001}},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int trial = 0; trial < 4; ++trial) {
      // A camera looking at a point about 3 m in front of it.
      const Eigen::Vector4d q_GtoI = random_quat(rng);
      const Eigen::Vector3d p_IinG = random_vec(rng, 1.0);
      const Eigen::Vector4d q_ItoC =
          quat_small_angle_update(Eigen::Vector4d(0, 0, 0, 1), random_vec(rng, 0.1));
      const Eigen::Vector3d p_IinC = random_vec(rng, 0.05);
      const Eigen::Vector3d p_FinC(random_vec(rng, 0.8).head<2>().x(), random_vec(rng, 0.6).y(),
                                   3.0);
      const Eigen::Vector3d p_FinG =
          p_IinG + quat_to_rotation(q_GtoI).transpose() *
                       (quat_to_rotation(q_ItoC).transpose() * (p_FinC - p_IinC));
      const Factor_ImageReprojCalib factor(Eigen::Vector2d(300.0, 200.0), 1.5, c.fisheye);
      const std::vector<std::vector<double>> params{as_vector(q_GtoI), as_vector(p_IinG),
                                                    as_vector(p_FinG), as_vector(q_ItoC),
                                                    as_vector(p_IinC), c.intrinsics};
      // The lens models run in single precision (pixels resolved to ~3e-5): larger steps and
      // an absolute floor.
      expect_jacobians_match(factor, params, 5e-3, 1e-3, 5e-3);
    }
  }
}

TEST(OptimizationTerms, PriorJacobiansMatchNumericalDifferentiationForEveryKind) {
  std::mt19937 rng(13);
  const Eigen::Vector4d q_lin = random_quat(rng);
  const Eigen::Vector4d q_yaw_lin = random_quat(rng);
  Eigen::VectorXd x_lin(4 + 4 + 1 + 3 + 8);
  x_lin << q_lin, q_yaw_lin, 0.3, random_vec(rng, 1.0), Eigen::VectorXd::Random(8);
  const std::vector<std::string> kinds{"quat", "quat_yaw", "vec1", "vec3", "vec8"};
  const int dim = 3 + 1 + 1 + 3 + 8;
  const Eigen::MatrixXd A = Eigen::MatrixXd::Random(dim, dim);
  const Eigen::MatrixXd info = A * A.transpose() + Eigen::MatrixXd::Identity(dim, dim);
  const Eigen::VectorXd grad = Eigen::VectorXd::Random(dim);
  const Factor_GenericPrior prior(x_lin, kinds, info, grad);
  ASSERT_EQ(prior.num_residuals(), dim);
  ASSERT_EQ(prior.parameter_block_sizes(), (std::vector<int32_t>{4, 4, 1, 3, 8}));
  // S^T S = Info and S^T b = grad.
  EXPECT_LT((prior.sqrtI.transpose() * prior.sqrtI - info).norm(), 1e-9);
  EXPECT_LT((prior.sqrtI.transpose() * prior.b - grad).norm(), 1e-9);

  // Away from the linearisation point (large rotations included) and at it.
  for (double offset : {0.0, 0.05, 1.2}) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    std::vector<std::vector<double>> params{
        as_vector(quat_small_angle_update(q_lin, offset * Eigen::Vector3d(0.3, -0.5, 0.8))),
        as_vector(quat_small_angle_update(q_yaw_lin, offset * Eigen::Vector3d(-0.7, 0.2, 0.4))),
        {0.3 + offset},
        as_vector(x_lin.segment<3>(9) + offset * Eigen::Vector3d::Ones()),
        as_vector(x_lin.tail<8>() + offset * Eigen::VectorXd::Ones(8))};
    expect_jacobians_match(prior, params, 1e-6, 1e-6);
  }
}

// The yaw prior constrains only the rotation about the global vertical: a change of q_GtoI
// about the global z axis moves the residual, one about a horizontal axis does not.
TEST(OptimizationTerms, YawPriorSeesOnlyRotationAboutTheGlobalVertical) {
  std::mt19937 rng(17);
  const Eigen::Vector4d q_lin = random_quat(rng);
  const Factor_GenericPrior prior(q_lin, {"quat_yaw"}, Eigen::MatrixXd::Identity(1, 1),
                                  Eigen::VectorXd::Zero(1));
  auto residual_after = [&](const Eigen::Vector3d& axis_in_G) {
    // Left error in the IMU frame for a global rotation: dtheta_I = R_GtoI axis_G.
    const Eigen::Vector3d dtheta = quat_to_rotation(q_lin) * (0.1 * axis_in_G);
    Eigen::Vector4d q;
    State_JPLQuatLocal().Plus(q_lin.data(), dtheta.data(), q.data());
    const double* ptr = q.data();
    double r = 0.0;
    EXPECT_TRUE(prior.Evaluate(&ptr, &r, nullptr));
    return r;
  };
  EXPECT_NEAR(std::abs(residual_after(Eigen::Vector3d::UnitZ())), 0.1, 1e-9);
  EXPECT_NEAR(residual_after(Eigen::Vector3d::UnitX()), 0.0, 1e-12);
  EXPECT_NEAR(residual_after(Eigen::Vector3d::UnitY()), 0.0, 1e-12);
}

TEST(OptimizationTermsDeathTest, UnknownPriorKindFailsACheckThatNamesIt) {
  EXPECT_DEATH(Factor_GenericPrior(Eigen::VectorXd::Zero(2), {"vec2"},
                                   Eigen::MatrixXd::Identity(2, 2), Eigen::VectorXd::Zero(2)),
               "check failed at .*factor_generic_prior\\.cpp:[0-9]+: .*unknown prior kind "
               "\"vec2\"");
}

TEST(OptimizationTerms, QuaternionUpdateIsLeftMultiplicative) {
  const State_JPLQuatLocal local;
  std::mt19937 rng(19);
  const Eigen::Vector4d q = random_quat(rng);
  struct Case {
    Eigen::Vector3d delta;
    double tol;
  };
  for (const Case& c :
       {Case{Eigen::Vector3d::Zero(), 1e-15}, Case{Eigen::Vector3d(5e-9, 0, 0), 1e-15},
        Case{Eigen::Vector3d(0.2, -0.4, 0.1), 1e-12},
        Case{Eigen::Vector3d(1.0, 0.5, -2.5), 1e-12}}) {
    Eigen::Vector4d out;
    ASSERT_TRUE(local.Plus(q.data(), c.delta.data(), out.data()));
    EXPECT_NEAR(out.norm(), 1.0, 1e-15);
    EXPECT_GE(out(3), 0.0);
    // R(q (+) d) = exp(-[d]x) R(q).
    EXPECT_LT((quat_to_rotation(out) - so3_exp(-c.delta) * quat_to_rotation(q)).norm(), c.tol)
        << c.delta.transpose();
#if ZORVEX_VIO_CERES_HAS_MANIFOLD
    Eigen::Vector3d back;
    ASSERT_TRUE(local.Minus(out.data(), q.data(), back.data()));
    EXPECT_LT((back - c.delta).norm(), 1e-9);
#endif
  }
  Eigen::Matrix<double, 4, 3, Eigen::RowMajor> J;
  ASSERT_TRUE(local.ComputeJacobian(q.data(), J.data()));
  EXPECT_TRUE(J.topRows<3>().isIdentity(0.0));
  EXPECT_TRUE(J.row(3).isZero(0.0));
}

}  // namespace
}  // namespace zorvex_vio
