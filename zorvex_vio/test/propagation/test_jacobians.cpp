// Transition and noise Jacobians of one IMU interval against numerical differentiation of the
// mean integrators, the closed-form integrals behind them, and the intrinsic Jacobians.
//
// Error conventions checked here: orientation errors are left-multiplicative
// (q_true = dq(dtheta) (x) q_est, JPL), other IMU errors additive; intrinsic vectors additive,
// sensor rotations left-multiplicative like the IMU orientation.

#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "sinusoid_trajectory.hpp"
#include "zorvex_vio/propagation/propagator.hpp"
#include "zorvex_vio/state/quat_ops.hpp"
#include "zorvex_vio/state/state.hpp"

namespace zorvex_vio {
namespace {

using testing_support::imu_error;

constexpr double kGravity = 9.81;

/// Every estimate of a test state, so that identical copies can be built and perturbed.
struct StateValues {
  Eigen::Matrix<double, 16, 1> imu;
  Eigen::Matrix<double, 6, 1> gyro_matrix;
  Eigen::Matrix<double, 6, 1> accel_matrix;
  Eigen::Matrix<double, 9, 1> gravity_sensitivity;
  Eigen::Vector4d gyro_rotation;
  Eigen::Vector4d accel_rotation;
};

/// Non-trivial values: a tilted, moving IMU with biases and intrinsics far from identity, so
/// that transposition or ordering mistakes show up.
StateValues interesting_values() {
  StateValues v;
  const Eigen::Vector4d q = rotation_to_quat(so3_exp(Eigen::Vector3d(0.3, -0.5, 1.1)));
  v.imu << q, 1.0, -2.0, 0.5, 0.8, -0.4, 0.3, 0.02, -0.01, 0.03, 0.1, -0.2, 0.15;
  v.gyro_matrix << 1.02, 0.03, -0.02, 0.97, 0.01, 1.05;
  v.accel_matrix << 0.98, -0.02, 0.04, 1.03, -0.03, 1.01;
  v.gravity_sensitivity << 0.002, -0.001, 0.003, 0.001, 0.002, -0.002, 0.0005, 0.001, -0.003;
  v.gyro_rotation = rotation_to_quat(so3_exp(Eigen::Vector3d(0.02, -0.03, 0.04)));
  v.accel_rotation = rotation_to_quat(so3_exp(Eigen::Vector3d(-0.03, 0.01, 0.02)));
  return v;
}

std::shared_ptr<State> build_state(const StateOptions& options, const StateValues& v) {
  auto state = std::make_shared<State>(options);
  const auto set_both = [](Type& t, const Eigen::MatrixXd& x) {
    t.set_estimate(x);
    t.set_first_estimate(x);
  };
  set_both(*state->imu, v.imu);
  set_both(*state->imu_gyro_matrix, v.gyro_matrix);
  set_both(*state->imu_accel_matrix, v.accel_matrix);
  set_both(*state->imu_gravity_sensitivity, v.gravity_sensitivity);
  set_both(*state->imu_gyro_rotation, v.gyro_rotation);
  set_both(*state->imu_accel_rotation, v.accel_rotation);
  state->timestamp = 0.0;
  return state;
}

/// The variable holding error coordinate j of the propagated block, and j's offset in it.
std::pair<std::shared_ptr<Type>, int> variable_of_coordinate(const State& state, int j) {
  if (j < 15) return {state.imu, j};
  const bool gravity = state.options.estimate_gravity_sensitivity;
  if (j < 21) return {state.imu_gyro_matrix, j - 15};
  if (j < 27) return {state.imu_accel_matrix, j - 21};
  if (gravity && j < 36) return {state.imu_gravity_sensitivity, j - 27};
  const int rot = gravity ? 36 : 27;
  if (state.options.imu_intrinsic_model == ImuIntrinsicModel::LowerTriangularGyroRotation)
    return {state.imu_gyro_rotation, j - rot};
  return {state.imu_accel_rotation, j - rot};
}

struct JacobianCase {
  std::string name;
  IntegrationScheme scheme;
  bool intrinsics;
  bool gravity_sensitivity;
  ImuIntrinsicModel model;
  double dt;
  bool constant_input;  // identical readings at both ends (Runge-Kutta against closed form)
  double tolerance;
};

class TransitionJacobian : public ::testing::TestWithParam<JacobianCase> {
 protected:
  StateOptions options() const {
    const JacobianCase& c = GetParam();
    StateOptions o;
    o.integration_scheme = c.scheme;
    o.estimate_imu_intrinsics = c.intrinsics;
    o.estimate_gravity_sensitivity = c.gravity_sensitivity;
    o.imu_intrinsic_model = c.model;
    return o;
  }

  void readings(ImuData& a, ImuData& b) const {
    const JacobianCase& c = GetParam();
    a.timestamp = 0.0;
    a.gyro << 0.9, -1.4, 2.1;
    a.accel << 1.2, -0.7, 9.6;
    b.timestamp = c.dt;
    b.gyro = c.constant_input ? a.gyro : Eigen::Vector3d(1.0, -1.2, 2.3);
    b.accel = c.constant_input ? a.accel : Eigen::Vector3d(1.5, -0.4, 9.9);
  }

  /// IMU error of one propagated step of a state perturbed by `dx` (nullptr: nominal), relative
  /// to `nominal_after`; also returns the new estimate.
  Eigen::Matrix<double, 16, 1> propagate(const StateValues& values, int coordinate, double eps,
                                         const Eigen::Vector3d& gyro_offset,
                                         const Eigen::Vector3d& accel_offset,
                                         Eigen::MatrixXd* F = nullptr,
                                         Eigen::MatrixXd* Qd = nullptr) const {
    const auto state = build_state(options(), values);
    if (coordinate >= 0) {
      const auto [variable, offset] = variable_of_coordinate(*state, coordinate);
      Eigen::VectorXd dx = Eigen::VectorXd::Zero(variable->error_dim());
      dx(offset) = eps;
      variable->apply_correction(dx);
    }
    ImuData a, b;
    readings(a, b);
    a.gyro += gyro_offset;
    b.gyro += gyro_offset;
    a.accel += accel_offset;
    b.accel += accel_offset;
    Propagator propagator(NoiseManager(), kGravity);
    Eigen::MatrixXd F_local, Qd_local;
    propagator.predict_and_compute(state, a, b, F_local, Qd_local);
    if (F) *F = F_local;
    if (Qd) *Qd = Qd_local;
    return state->imu->estimate();
  }
};

// Column j of F is the derivative of the propagated IMU error with respect to error coordinate
// j before the step; the intrinsic block maps onto itself.
TEST_P(TransitionJacobian, MatchesNumericalDifferentiation) {
  const JacobianCase& c = GetParam();
  const StateValues values = interesting_values();
  const Eigen::Vector3d zero = Eigen::Vector3d::Zero();
  Eigen::MatrixXd F;
  const Eigen::Matrix<double, 16, 1> nominal = propagate(values, -1, 0.0, zero, zero, &F);
  const int n = static_cast<int>(F.rows());
  ASSERT_EQ(n, c.intrinsics ? (c.gravity_sensitivity ? 39 : 30) : 15);

  const double eps = 1e-6;
  Eigen::MatrixXd F_numerical = Eigen::MatrixXd::Identity(n, n);
  for (int j = 0; j < n; ++j) {
    const auto plus = propagate(values, j, eps, zero, zero);
    const auto minus = propagate(values, j, -eps, zero, zero);
    F_numerical.block(0, j, 15, 1) =
        (imu_error(plus, nominal) - imu_error(minus, nominal)) / (2.0 * eps);
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(F(i, j), F_numerical(i, j), c.tolerance * std::max(1.0, std::abs(F(i, j))))
          << "F(" << i << ", " << j << ")";
    }
  }
}

// Qd = G Qc G^T where G's white-noise columns are the (negated) sensitivities of the
// propagated mean to the raw readings and the bias-walk columns are dt I; Qc holds the
// densities squared over dt.
TEST_P(TransitionJacobian, DiscreteNoiseFollowsReadingSensitivities) {
  const JacobianCase& c = GetParam();
  const StateValues values = interesting_values();
  const Eigen::Vector3d zero = Eigen::Vector3d::Zero();
  Eigen::MatrixXd F, Qd;
  const Eigen::Matrix<double, 16, 1> nominal = propagate(values, -1, 0.0, zero, zero, &F, &Qd);
  const int n = static_cast<int>(F.rows());

  const double eps = 1e-6;
  Eigen::MatrixXd G = Eigen::MatrixXd::Zero(n, 12);
  for (int i = 0; i < 3; ++i) {
    const Eigen::Vector3d e = eps * Eigen::Vector3d::Unit(i);
    G.block(0, i, 15, 1) = -(imu_error(propagate(values, -1, 0.0, e, zero), nominal) -
                             imu_error(propagate(values, -1, 0.0, -e, zero), nominal)) /
                           (2.0 * eps);
    G.block(0, 3 + i, 15, 1) = -(imu_error(propagate(values, -1, 0.0, zero, e), nominal) -
                                 imu_error(propagate(values, -1, 0.0, zero, -e), nominal)) /
                               (2.0 * eps);
  }
  G.block<3, 3>(9, 6) = c.dt * Eigen::Matrix3d::Identity();
  G.block<3, 3>(12, 9) = c.dt * Eigen::Matrix3d::Identity();

  const NoiseManager noise;
  Eigen::Matrix<double, 12, 1> Qc;
  Qc << Eigen::Vector3d::Constant(noise.gyro_noise * noise.gyro_noise / c.dt),
      Eigen::Vector3d::Constant(noise.accel_noise * noise.accel_noise / c.dt),
      Eigen::Vector3d::Constant(noise.gyro_bias_walk * noise.gyro_bias_walk / c.dt),
      Eigen::Vector3d::Constant(noise.accel_bias_walk * noise.accel_bias_walk / c.dt);
  const Eigen::MatrixXd expected = G * Qc.asDiagonal() * G.transpose();
  const double scale = expected.cwiseAbs().maxCoeff();
  EXPECT_LE((Qd - expected).cwiseAbs().maxCoeff(), 1e-6 * scale);
  EXPECT_TRUE(Qd == Qd.transpose()) << "Qd is not exactly symmetric";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransitionJacobian,
    ::testing::Values(
        JacobianCase{"discrete", IntegrationScheme::Discrete, false, false,
                     ImuIntrinsicModel::LowerTriangularGyroRotation, 0.005, false, 1e-6},
        JacobianCase{"discrete_large_step", IntegrationScheme::Discrete, false, false,
                     ImuIntrinsicModel::LowerTriangularGyroRotation, 0.1, false, 1e-6},
        JacobianCase{"discrete_intrinsics_model0", IntegrationScheme::Discrete, true, true,
                     ImuIntrinsicModel::LowerTriangularGyroRotation, 0.005, false, 1e-6},
        JacobianCase{"analytic", IntegrationScheme::Analytic, false, false,
                     ImuIntrinsicModel::LowerTriangularGyroRotation, 0.005, false, 1e-6},
        JacobianCase{"analytic_large_step", IntegrationScheme::Analytic, false, false,
                     ImuIntrinsicModel::LowerTriangularGyroRotation, 0.1, false, 1e-6},
        JacobianCase{"analytic_intrinsics_model0", IntegrationScheme::Analytic, true, true,
                     ImuIntrinsicModel::LowerTriangularGyroRotation, 0.005, false, 1e-6},
        JacobianCase{"analytic_intrinsics_model1", IntegrationScheme::Analytic, true, true,
                     ImuIntrinsicModel::UpperTriangularAccelRotation, 0.05, false, 1e-6},
        JacobianCase{"analytic_intrinsics_no_gravity", IntegrationScheme::Analytic, true, false,
                     ImuIntrinsicModel::UpperTriangularAccelRotation, 0.05, false, 1e-6},
        JacobianCase{"rk4_constant_input", IntegrationScheme::RungeKutta4, false, false,
                     ImuIntrinsicModel::LowerTriangularGyroRotation, 0.005, true, 1e-6},
        JacobianCase{"rk4_intrinsics_model1", IntegrationScheme::RungeKutta4, true, true,
                     ImuIntrinsicModel::UpperTriangularAccelRotation, 0.005, true, 1e-6}),
    [](const ::testing::TestParamInfo<JacobianCase>& info) { return info.param.name; });

// ----------------------------------------------------------------------------------------------
// Closed-form integrals.

Eigen::Matrix<double, 3, 18> xi(const Eigen::Vector3d& w, const Eigen::Vector3d& a, double dt) {
  Eigen::Matrix<double, 3, 18> out;
  Propagator::compute_Xi_sum(nullptr, dt, w, a, out);
  return out;
}

Eigen::Matrix3d block(const Eigen::Matrix<double, 3, 18>& x, int i) {
  return x.block<3, 3>(0, 3 * i);
}

TEST(XiSum, ZeroRateGivesPolynomialIntegrals) {
  const Eigen::Vector3d a(0.4, -1.3, 9.7);
  const double dt = 0.01;
  const auto x = xi(Eigen::Vector3d::Zero(), a, dt);
  const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
  EXPECT_TRUE(block(x, 0).isApprox(I, 1e-15));
  EXPECT_TRUE(block(x, 1).isApprox(dt * I, 1e-15));
  EXPECT_TRUE(block(x, 2).isApprox(0.5 * dt * dt * I, 1e-15));
  EXPECT_TRUE(block(x, 3).isApprox(I, 1e-15));
  EXPECT_TRUE(block(x, 4).isApprox(0.5 * dt * dt * skew_symmetric(a), 1e-15));
  EXPECT_TRUE(block(x, 5).isApprox(dt * dt * dt / 6.0 * skew_symmetric(a), 1e-15));
}

/// Simpson quadrature of int_0^dt exp([w]x s) a ds (order 1) or of its integral
/// int_0^dt (dt - s) exp([w]x s) a ds (order 2): the reference for the closed forms.
Eigen::Vector3d integrated_force(const Eigen::Vector3d& w, const Eigen::Vector3d& a, double dt,
                                 int order) {
  const int steps = 4000;
  const double h = dt / steps;
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (int i = 0; i <= steps; ++i) {
    const double s = i * h;
    const double weight = (i == 0 || i == steps) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
    const Eigen::Vector3d f = so3_exp(w * s) * a;
    sum += weight * h / 3.0 * (order == 1 ? f : Eigen::Vector3d((dt - s) * f));
  }
  return sum;
}

// Xi_1, Xi_2 against quadrature; Xi_3 and Xi_4 against -d(Xi_1 a)/dw and -d(Xi_2 a)/dw taken
// by central differences of the quadrature (independent of the closed forms and the series).
// Below 0.5 deg/s the series holds to its truncation (about theta^2 relative for a step of
// rotation angle theta) and the differences' rounding (1e-8); a wrong first-order term would be
// off by about theta, 2.5e-5 and more here.
TEST(XiSum, MatchesQuadratureAndDerivativesForFastAndSlowRotations) {
  const Eigen::Vector3d a(0.8, -1.1, 9.5);
  const Eigen::Vector3d slow = 5e-3 * Eigen::Vector3d(0.3, -0.8, 0.5).normalized();  // rad/s
  const struct {
    Eigen::Vector3d w;
    double dt;
    double tolerance_12;  // relative, Xi_1 and Xi_2
    double tolerance_34;  // relative, Xi_3 and Xi_4
  } cases[] = {{{0.5, -1.2, 2.0}, 0.005, 1e-10, 1e-7},
               {{0.5, -1.2, 2.0}, 0.2, 1e-10, 1e-7},
               {{-3.0, 0.2, 0.7}, 0.5, 1e-10, 1e-7},
               {slow, 0.005, 1e-9, 1e-7},
               {slow, 0.05, 1e-7, 1e-7}};
  for (const auto& c : cases) {
    const auto x = xi(c.w, a, c.dt);
    EXPECT_TRUE(block(x, 0).isApprox(so3_exp(-c.w * c.dt), 1e-14));
    EXPECT_TRUE(block(x, 3).isApprox(so3_right_jacobian(-c.w * c.dt), 1e-14));
    for (int j = 0; j < 3; ++j) {
      const Eigen::Vector3d unit = Eigen::Vector3d::Unit(j);
      EXPECT_TRUE(Eigen::Vector3d(block(x, 1) * unit)
                      .isApprox(integrated_force(c.w, unit, c.dt, 1), c.tolerance_12))
          << "dt " << c.dt;
      EXPECT_TRUE(Eigen::Vector3d(block(x, 2) * unit)
                      .isApprox(integrated_force(c.w, unit, c.dt, 2), c.tolerance_12))
          << "dt " << c.dt;
    }

    const double eps = 1e-4;
    Eigen::Matrix3d Xi_3, Xi_4;
    for (int j = 0; j < 3; ++j) {
      const Eigen::Vector3d e = eps * Eigen::Vector3d::Unit(j);
      Xi_3.col(j) =
          -(integrated_force(c.w + e, a, c.dt, 1) - integrated_force(c.w - e, a, c.dt, 1)) /
          (2.0 * eps);
      Xi_4.col(j) =
          -(integrated_force(c.w + e, a, c.dt, 2) - integrated_force(c.w - e, a, c.dt, 2)) /
          (2.0 * eps);
    }
    EXPECT_TRUE(block(x, 4).isApprox(Xi_3, c.tolerance_34)) << "dt " << c.dt;
    EXPECT_TRUE(block(x, 5).isApprox(Xi_4, c.tolerance_34)) << "dt " << c.dt;
  }
}

// The short series used below 0.5 deg/s and the closed form above it agree at the switch to
// within the series' truncation (about the rotation angle of the step) and the closed form's
// cancellation in Xi_4 (about 1e-3 relative at 200 Hz right above the switch); a wrong term in
// either branch would differ by far more.
TEST(XiSum, BranchesAgreeAtTheSmallRateSwitch) {
  const double w_switch = std::sqrt(7.615435494667714e-5);
  const Eigen::Vector3d axis = Eigen::Vector3d(0.3, -0.8, 0.5).normalized();
  const Eigen::Vector3d a(0.8, -1.1, 9.5);
  for (const double dt : {0.005, 0.05}) {
    const auto below = xi(axis * w_switch * (1.0 - 1e-9), a, dt);
    const auto above = xi(axis * w_switch * (1.0 + 1e-9), a, dt);
    for (int i = 0; i < 6; ++i) {
      const double size = block(above, i).norm();
      EXPECT_LE((block(below, i) - block(above, i)).norm(), 2e-3 * size)
          << "block " << i << " dt " << dt;
    }
  }
}

// ----------------------------------------------------------------------------------------------
// Intrinsic Jacobians.

TEST(IntrinsicJacobians, MatchDerivativesOfTheMeasurementModel) {
  const Eigen::Vector3d x(1.0, 2.0, 3.0);
  Eigen::Matrix<double, 3, 6> lower_expected, upper_expected;
  lower_expected << 1, 0, 0, 0, 0, 0,  //
      0, 1, 0, 2, 0, 0,                //
      0, 0, 1, 0, 2, 3;
  upper_expected << 1, 2, 0, 3, 0, 0,  //
      0, 0, 2, 0, 3, 0,                //
      0, 0, 0, 0, 0, 3;
  for (const ImuIntrinsicModel model : {ImuIntrinsicModel::LowerTriangularGyroRotation,
                                        ImuIntrinsicModel::UpperTriangularAccelRotation}) {
    StateOptions options;
    options.imu_intrinsic_model = model;
    const auto state = std::make_shared<State>(options);
    const Eigen::MatrixXd H_Dw = Propagator::compute_H_Dw(state, x);
    const Eigen::MatrixXd H_Da = Propagator::compute_H_Da(state, x);
    EXPECT_EQ(H_Dw, model == ImuIntrinsicModel::LowerTriangularGyroRotation ? lower_expected
                                                                            : upper_expected)
        << "model " << static_cast<int>(model);
    EXPECT_EQ(H_Da, H_Dw);

    // The matrix is linear in its parameters: D(e_k) x is column k.
    for (int k = 0; k < 6; ++k) {
      const Eigen::Matrix<double, 6, 1> e = Eigen::Matrix<double, 6, 1>::Unit(k);
      EXPECT_EQ(Eigen::Vector3d(triangular_from_params(
                                    model != ImuIntrinsicModel::LowerTriangularGyroRotation, e) *
                                x),
                Eigen::Vector3d(H_Dw.col(k)));
    }
  }

  const auto state = std::make_shared<State>(StateOptions());
  const Eigen::MatrixXd H_Tg = Propagator::compute_H_Tg(state, x);
  for (int k = 0; k < 9; ++k) {
    Eigen::Matrix<double, 9, 1> e = Eigen::Matrix<double, 9, 1>::Unit(k);
    const Eigen::Map<const Eigen::Matrix3d> Tg(e.data());  // column-major storage
    EXPECT_EQ(Eigen::Vector3d(Tg * x), Eigen::Vector3d(H_Tg.col(k))) << "entry " << k;
  }
}

// With identity intrinsics, zero Tg and zero rate, the discrete bias columns reduce to the
// textbook zero-order-hold values.
TEST(IntrinsicJacobians, DiscreteBiasColumnsAtRest) {
  StateOptions options;
  options.integration_scheme = IntegrationScheme::Discrete;
  const auto state = std::make_shared<State>(options);
  Eigen::Matrix<double, 16, 1> x = Eigen::Matrix<double, 16, 1>::Zero();
  x.head<4>() = rotation_to_quat(so3_exp(Eigen::Vector3d(0.1, 0.2, -0.3)));
  state->imu->set_estimate(x);
  state->imu->set_first_estimate(x);
  const Eigen::Matrix3d R_k = state->imu->rotation();
  ImuData a, b;
  a.accel = R_k * Eigen::Vector3d(0.0, 0.0, kGravity);
  b = a;
  b.timestamp = 0.01;
  Eigen::MatrixXd F, Qd;
  Propagator(NoiseManager(), kGravity).predict_and_compute(state, a, b, F, Qd);
  const double dt = 0.01;
  EXPECT_TRUE((F.block<3, 3>(0, 9)).isApprox(-dt * Eigen::Matrix3d::Identity(), 1e-14));
  EXPECT_TRUE((F.block<3, 3>(3, 12)).isApprox(-0.5 * R_k.transpose() * dt * dt, 1e-14));
  EXPECT_TRUE((F.block<3, 3>(6, 12)).isApprox(-R_k.transpose() * dt, 1e-14));
  // At rest and level in the force sense, the mean does not move.
  EXPECT_LT((state->imu->vel()).norm(), 1e-12);
  EXPECT_LT((state->imu->pos()).norm(), 1e-12);
}

}  // namespace
}  // namespace zorvex_vio

namespace zorvex_vio {
namespace {

// The transition is linearised at the first estimates when configured: an update between two
// propagations moves the estimate but not the point the Jacobians use.
TEST(TransitionLinearisationPoint, FollowsTheFirstEstimateOption) {
  for (const bool use_first_estimates : {true, false}) {
    StateOptions options;
    options.integration_scheme = IntegrationScheme::Discrete;
    options.use_first_estimates = use_first_estimates;
    const auto state = std::make_shared<State>(options);
    Eigen::Matrix<double, 16, 1> fej = Eigen::Matrix<double, 16, 1>::Zero();
    fej.head<4>() = rotation_to_quat(so3_exp(Eigen::Vector3d(0.1, -0.2, 0.3)));
    fej.segment<3>(7) = Eigen::Vector3d(1.0, 0.5, -0.2);
    Eigen::Matrix<double, 16, 1> estimate = fej;
    estimate.head<4>() = rotation_to_quat(so3_exp(Eigen::Vector3d(0.12, -0.18, 0.33)));
    estimate.segment<3>(4) = Eigen::Vector3d(0.3, 0.2, 0.1);
    estimate.segment<3>(7) = Eigen::Vector3d(1.1, 0.4, -0.1);
    state->imu->set_first_estimate(fej);
    state->imu->set_estimate(estimate);
    const Eigen::Matrix3d R_lin =
        use_first_estimates ? state->imu->rotation_fej() : state->imu->rotation();
    const Eigen::Vector3d v_lin = use_first_estimates ? state->imu->vel_fej() : state->imu->vel();

    ImuData a, b;
    a.gyro = Eigen::Vector3d(0.2, 0.1, -0.3);
    a.accel = Eigen::Vector3d(0.5, -0.2, 9.9);
    b = a;
    b.timestamp = 0.01;
    Eigen::MatrixXd F, Qd;
    Propagator(NoiseManager(), kGravity).predict_and_compute(state, a, b, F, Qd);
    const Eigen::Vector3d g(0.0, 0.0, kGravity);
    const Eigen::Matrix3d expected =
        -skew_symmetric(state->imu->vel() - v_lin + g * 0.01) * R_lin.transpose();
    EXPECT_TRUE((F.block<3, 3>(6, 0)).isApprox(expected, 1e-12)) << use_first_estimates;
    EXPECT_TRUE((F.block<3, 3>(0, 0)).isApprox(state->imu->rotation() * R_lin.transpose(), 1e-12))
        << use_first_estimates;
    // The propagated value becomes the next linearisation point.
    EXPECT_EQ(state->imu->first_estimate(), state->imu->estimate());
  }
}

}  // namespace
}  // namespace zorvex_vio
