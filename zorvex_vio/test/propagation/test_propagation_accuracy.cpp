// End-to-end checks of the IMU propagation on an analytic trajectory: noiseless tracking with
// each integration scheme, statistical consistency of the propagated covariance (NEES over a
// Monte Carlo of noisy runs), and covariance health through propagate/clone/update/marginalize
// cycles with calibration variables in the state.

#include <cmath>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>

#include "sinusoid_trajectory.hpp"
#include "zorvex_vio/propagation/propagator.hpp"
#include "zorvex_vio/state/state.hpp"
#include "zorvex_vio/state/state_helper.hpp"

namespace zorvex_vio {
namespace {

using testing_support::imu_error;
using testing_support::SinusoidTrajectory;

constexpr double kGravity = 9.81;
constexpr double kImuRate = 200.0;
constexpr double kCameraRate = 20.0;

/// A state initialised at time t0 with the given IMU estimate and 15x15 covariance.
std::shared_ptr<State> make_state(const StateOptions& options, double t0,
                                  const Eigen::Matrix<double, 16, 1>& x,
                                  const Eigen::Matrix<double, 15, 15>& P0) {
  auto state = std::make_shared<State>(options);
  state->imu->set_estimate(x);
  state->imu->set_first_estimate(x);
  state->timestamp = t0;
  StateHelper::set_initial_covariance(state, P0, {state->imu});
  return state;
}

/// Feeds the IMU and propagates frame by frame as the manager does: samples arrive slightly
/// ahead of each frame, the buffer is trimmed to the oldest clone, the window is capped.
class SessionRunner {
 public:
  SessionRunner(std::shared_ptr<State> state, std::shared_ptr<Propagator> propagator)
      : state_(std::move(state)), propagator_(std::move(propagator)) {}

  /// `imu_at(k)` returns sample k (time k / kImuRate).
  template <typename ImuAt>
  void run_until(double t_end, ImuAt imu_at) {
    const double frame_dt = 1.0 / kCameraRate;
    double t_frame = state_->timestamp;
    while (t_frame + frame_dt <= t_end + 1e-9) {
      t_frame += frame_dt;
      while (next_sample_ / kImuRate <= t_frame + 0.011) {
        const double oldest = state_->clones.empty() ? -1.0 : state_->clones.begin()->first;
        ASSERT_TRUE(propagator_->add_imu(imu_at(next_sample_), oldest));
        ++next_sample_;
      }
      ASSERT_TRUE(propagator_->propagate_and_clone(state_, t_frame));
      StateHelper::marginalize_old_clone(state_);
    }
  }

  void start_at_sample(int k) { next_sample_ = k; }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<Propagator> propagator_;
  int next_sample_ = 0;
};

struct SchemeCase {
  IntegrationScheme scheme;
  const char* name;
  double max_position_error;     // m after 10 s
  double max_orientation_error;  // rad after 10 s
};

class NoiselessTracking : public ::testing::TestWithParam<SchemeCase> {};

// Noiseless IMU from the true initial state (with known constant biases that the readings
// carry and the estimate removes) must follow the trajectory closely for 10 s.
TEST_P(NoiselessTracking, FollowsTrajectoryForTenSeconds) {
  const SchemeCase& c = GetParam();
  const SinusoidTrajectory trajectory;
  const Eigen::Vector3d b_g(0.01, -0.02, 0.015);
  const Eigen::Vector3d b_a(0.05, -0.08, 0.1);

  StateOptions options;
  options.integration_scheme = c.scheme;
  const auto state = make_state(options, 0.0, trajectory.imu_state(0.0, b_g, b_a),
                                1e-4 * Eigen::Matrix<double, 15, 15>::Identity());
  auto propagator = std::make_shared<Propagator>(NoiseManager(), kGravity);
  SessionRunner runner(state, propagator);
  runner.run_until(10.0, [&](int k) {
    ImuData d = trajectory.imu(k / kImuRate, kGravity);
    d.gyro += b_g;
    d.accel += b_a;
    return d;
  });

  ASSERT_NEAR(state->timestamp, 10.0, 1e-9);
  const Eigen::Matrix<double, 15, 1> e =
      imu_error(trajectory.imu_state(10.0, b_g, b_a), state->imu->estimate());
  std::cout << "[ figures  ] " << c.name << " after 10 s: position error " << e.segment<3>(3).norm()
            << " m, orientation error " << e.head<3>().norm() << " rad, velocity error "
            << e.segment<3>(6).norm() << " m/s\n";
  EXPECT_LT(e.segment<3>(3).norm(), c.max_position_error);
  EXPECT_LT(e.head<3>().norm(), c.max_orientation_error);
  EXPECT_LT(e.tail<6>().norm(), 1e-12);  // biases are constants of the propagation
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, NoiselessTracking,
    ::testing::Values(SchemeCase{IntegrationScheme::Discrete, "discrete", 0.2, 1e-4},
                      SchemeCase{IntegrationScheme::RungeKutta4, "rk4", 0.01, 1e-4},
                      SchemeCase{IntegrationScheme::Analytic, "analytic", 0.01, 1e-4}),
    [](const ::testing::TestParamInfo<SchemeCase>& info) { return std::string(info.param.name); });

/// Noisy IMU: white noise of the configured densities on every sample and random-walk biases.
class NoisyImu {
 public:
  NoisyImu(const SinusoidTrajectory& trajectory, const NoiseManager& noise,
           const Eigen::Vector3d& b_g0, const Eigen::Vector3d& b_a0, std::mt19937& rng)
      : trajectory_(trajectory), noise_(noise), b_g_(b_g0), b_a_(b_a0), rng_(rng) {}

  /// Samples must be requested in order k = 0, 1, 2, ...
  ImuData sample(int k) {
    const double dt = 1.0 / kImuRate;
    if (k > 0) {
      b_g_ += noise_.gyro_bias_walk * std::sqrt(dt) * gaussian3();
      b_a_ += noise_.accel_bias_walk * std::sqrt(dt) * gaussian3();
    }
    ImuData d = trajectory_.imu(k * dt, kGravity);
    d.gyro += b_g_ + noise_.gyro_noise / std::sqrt(dt) * gaussian3();
    d.accel += b_a_ + noise_.accel_noise / std::sqrt(dt) * gaussian3();
    b_g_history_.push_back(b_g_);
    b_a_history_.push_back(b_a_);
    return d;
  }

  /// True biases of sample k (already generated).
  const Eigen::Vector3d& b_g(int k) const { return b_g_history_.at(static_cast<std::size_t>(k)); }
  const Eigen::Vector3d& b_a(int k) const { return b_a_history_.at(static_cast<std::size_t>(k)); }

 private:
  Eigen::Vector3d gaussian3() {
    return Eigen::Vector3d(normal_(rng_), normal_(rng_), normal_(rng_));
  }

  const SinusoidTrajectory& trajectory_;
  NoiseManager noise_;
  Eigen::Vector3d b_g_;
  Eigen::Vector3d b_a_;
  std::vector<Eigen::Vector3d> b_g_history_;
  std::vector<Eigen::Vector3d> b_a_history_;
  std::mt19937& rng_;
  std::normal_distribution<double> normal_{0.0, 1.0};
};

class NeesConsistency : public ::testing::TestWithParam<SchemeCase> {};

// The propagated covariance must describe the spread of the propagated error: averaged over
// runs, the NEES of the 15-dim IMU error is close to 15 (and each block close to its size).
// Wrong Jacobians or a wrong noise model push it far off.
TEST_P(NeesConsistency, AverageNeesMatchesDimension) {
  const SinusoidTrajectory trajectory;
  NoiseManager noise;  // defaults: gyro 1e-3, accel 1e-2, bias walks 5e-5 and 2e-3
  std::mt19937 rng(20260513u + static_cast<unsigned>(GetParam().scheme));
  std::normal_distribution<double> normal(0.0, 1.0);

  Eigen::Matrix<double, 15, 1> sigma0;
  sigma0 << Eigen::Vector3d::Constant(0.01), Eigen::Vector3d::Constant(0.05),
      Eigen::Vector3d::Constant(0.05), Eigen::Vector3d::Constant(0.002),
      Eigen::Vector3d::Constant(0.03);
  const Eigen::Matrix<double, 15, 15> P0 = sigma0.array().square().matrix().asDiagonal();

  StateOptions options;
  options.integration_scheme = GetParam().scheme;
  constexpr int kRuns = 50;
  constexpr double kDuration = 5.0;
  double nees_sum = 0.0;
  Eigen::Vector4d block_nees_sum =
      Eigen::Vector4d::Zero();  // orientation, position, velocity, biases
  for (int run = 0; run < kRuns; ++run) {
    Eigen::Matrix<double, 15, 1> e0;
    for (int i = 0; i < 15; ++i)
      e0(i) = sigma0(i) * normal(rng);
    const Eigen::Vector3d b_g0(0.004, -0.003, 0.002);
    const Eigen::Vector3d b_a0(0.05, 0.02, -0.04);
    // The estimate is the truth moved by -e0, so that truth = estimate (+) e0.
    const Eigen::Matrix<double, 16, 1> x_true = trajectory.imu_state(0.0, b_g0, b_a0);
    auto state = make_state(options, 0.0, x_true, P0);
    state->imu->apply_correction(-e0);
    state->imu->set_first_estimate(state->imu->estimate());

    NoisyImu imu(trajectory, noise, b_g0, b_a0, rng);
    auto propagator = std::make_shared<Propagator>(noise, kGravity);
    SessionRunner runner(state, propagator);
    runner.run_until(kDuration, [&](int k) { return imu.sample(k); });

    const int k_end = static_cast<int>(std::lround(kDuration * kImuRate));
    const Eigen::Matrix<double, 16, 1> x_end =
        trajectory.imu_state(kDuration, imu.b_g(k_end), imu.b_a(k_end));
    const Eigen::Matrix<double, 15, 1> e = imu_error(x_end, state->imu->estimate());
    const Eigen::MatrixXd P = StateHelper::get_marginal_covariance(state, {state->imu});
    nees_sum += e.dot(P.ldlt().solve(e));
    for (int b = 0; b < 3; ++b) {
      const Eigen::Vector3d eb = e.segment<3>(3 * b);
      block_nees_sum(b) += eb.dot(P.block<3, 3>(3 * b, 3 * b).ldlt().solve(eb));
    }
    const Eigen::Matrix<double, 6, 1> ebias = e.tail<6>();
    block_nees_sum(3) += ebias.dot(P.block<6, 6>(9, 9).ldlt().solve(ebias));
  }
  const double nees = nees_sum / kRuns;
  const Eigen::Vector4d block_nees = block_nees_sum / kRuns;
  std::cout << "[ figures  ] " << GetParam().name << ": average NEES over " << kRuns << " runs of "
            << kDuration << " s = " << nees
            << " (15-dim); orientation/position/velocity/biases = " << block_nees.transpose()
            << "\n";
  EXPECT_GT(nees, 0.7 * 15);
  EXPECT_LT(nees, 1.4 * 15);
  for (int b = 0; b < 3; ++b) {
    EXPECT_GT(block_nees(b), 0.6 * 3) << "block " << b;
    EXPECT_LT(block_nees(b), 1.5 * 3) << "block " << b;
  }
  EXPECT_GT(block_nees(3), 0.6 * 6);
  EXPECT_LT(block_nees(3), 1.5 * 6);
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, NeesConsistency,
    ::testing::Values(SchemeCase{IntegrationScheme::Discrete, "discrete", 0, 0},
                      SchemeCase{IntegrationScheme::RungeKutta4, "rk4", 0, 0},
                      SchemeCase{IntegrationScheme::Analytic, "analytic", 0, 0}),
    [](const ::testing::TestParamInfo<SchemeCase>& info) { return std::string(info.param.name); });

/// Symmetry defect and smallest eigenvalue relative to the largest.
void expect_symmetric_psd(const Eigen::MatrixXd& P, const std::string& where) {
  const double scale = P.cwiseAbs().maxCoeff();
  EXPECT_LE((P - P.transpose()).cwiseAbs().maxCoeff(), 1e-12 * scale) << where;
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(0.5 * (P + P.transpose()));
  EXPECT_GE(eig.eigenvalues().minCoeff(), -1e-12 * scale) << where;
}

// Propagation with IMU intrinsics, gravity sensitivity and time offset in the state, clones
// entering and leaving, updates and a landmark coming and going: the covariance stays
// symmetric and positive semidefinite and the variables keep tiling it.
TEST(CovarianceHealth, StaysSymmetricPsdThroughFilterCycles) {
  for (const ImuIntrinsicModel model : {ImuIntrinsicModel::LowerTriangularGyroRotation,
                                        ImuIntrinsicModel::UpperTriangularAccelRotation}) {
    const SinusoidTrajectory trajectory;
    StateOptions options;
    options.estimate_imu_intrinsics = true;
    options.estimate_gravity_sensitivity = true;
    options.imu_intrinsic_model = model;
    options.estimate_time_offset = true;
    options.estimate_camera_extrinsics = true;
    options.camera_count = 1;
    options.max_clones = 5;
    const auto state = make_state(
        options, 0.0, trajectory.imu_state(0.0, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()),
        1e-4 * Eigen::Matrix<double, 15, 15>::Identity());
    state->camera_time_offset->set_estimate(Eigen::VectorXd::Constant(1, 0.003));
    auto propagator = std::make_shared<Propagator>(NoiseManager(), kGravity);
    for (int k = 0; k < 2200; ++k) {
      ASSERT_TRUE(propagator->add_imu(trajectory.imu(k / kImuRate, kGravity), -1.0));
    }

    std::mt19937 rng(7u + static_cast<unsigned>(model));
    std::normal_distribution<double> normal(0.0, 1.0);
    std::shared_ptr<Landmark> landmark;
    for (int step = 1; step <= 40; ++step) {
      const std::string where =
          "model " + std::to_string(static_cast<int>(model)) + " step " + std::to_string(step);
      ASSERT_TRUE(propagator->propagate_and_clone(state, step / kCameraRate));
      expect_symmetric_psd(state->covariance(), where + " after propagation");

      // A small update on the newest clone and the IMU velocity.
      const std::shared_ptr<PoseJPL> newest = state->clones.rbegin()->second;
      const StateHelper::Order order{newest, state->imu->velocity()};
      Eigen::MatrixXd H(4, 9);
      for (int i = 0; i < H.size(); ++i)
        H.data()[i] = normal(rng);
      Eigen::VectorXd r(4);
      for (int i = 0; i < 4; ++i)
        r(i) = 0.01 * normal(rng);
      ASSERT_TRUE(
          StateHelper::EKFUpdate(state, order, H, r, 0.01 * Eigen::MatrixXd::Identity(4, 4)));
      expect_symmetric_psd(state->covariance(), where + " after update");

      if (step % 10 == 3) {
        landmark = std::make_shared<Landmark>(static_cast<std::uint64_t>(step),
                                              FeatureRepresentation::GlobalXyz);
        Eigen::MatrixXd H_R(6, 6), H_L(6, 3);
        for (int i = 0; i < H_R.size(); ++i)
          H_R.data()[i] = normal(rng);
        for (int i = 0; i < H_L.size(); ++i)
          H_L.data()[i] = normal(rng);
        Eigen::MatrixXd R = 0.01 * Eigen::MatrixXd::Identity(6, 6);
        Eigen::VectorXd res = Eigen::VectorXd::Zero(6);
        ASSERT_TRUE(StateHelper::initialize(state, landmark, {newest}, H_R, H_L, R, res, 1.0));
        state->slam_landmarks[landmark->feature_id] = landmark;
        expect_symmetric_psd(state->covariance(), where + " after landmark initialization");
      } else if (step % 10 == 8 && landmark) {
        landmark->to_marginalize = true;
        StateHelper::marginalize_slam(state);
        EXPECT_TRUE(state->slam_landmarks.empty());
      }
      StateHelper::marginalize_old_clone(state);
      expect_symmetric_psd(state->covariance(), where + " after marginalization");

      int next = 0;
      for (const auto& variable : state->variables) {
        ASSERT_EQ(variable->covariance_index(), next) << where;
        next += variable->error_dim();
      }
      ASSERT_EQ(next, state->covariance().rows()) << where;
      EXPECT_LE(static_cast<int>(state->clones.size()), options.max_clones);
    }
  }
}

}  // namespace
}  // namespace zorvex_vio
