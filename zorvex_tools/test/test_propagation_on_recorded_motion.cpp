// IMU propagation of the estimator against simulated readings of real recorded motion.

#include <cstdio>
#include <memory>

#include <gtest/gtest.h>
#include <Eigen/Cholesky>

#include "sim_fixture.hpp"
#include "zorvex_vio/propagation/propagator.hpp"
#include "zorvex_vio/state/state_helper.hpp"

namespace zorvex_tools::testing {
namespace {

constexpr double kGravity = 9.795;

/// Seconds of recorded motion the propagation is judged over, at most.
constexpr double kJudgedSeconds = 10.5;

/// The first seconds of the V1_02 motion, fitted once per test program (only what is judged:
/// the fit is the slow part of a simulation).
const zorvex_sim::Scene& v1_02_start() {
  static const zorvex_sim::Scene scene = zorvex_sim::recorded_scene(
      v1_02_path(), 0.0, zorvex_sim::PoseFileFormat::kAuto, kJudgedSeconds);
  return scene;
}

zorvex_sim::Session simulate(double duration, std::uint64_t seed, bool noisy) {
  zorvex_sim::SimulationOptions options;
  options.seed = seed;
  options.duration = duration;
  options.imu.gravity = kGravity;
  if (!noisy) options.imu.noise = zorvex_sim::ImuNoise{0.0, 0.0, 0.0, 0.0};
  options.tracks.max_features = 10;  // only the IMU matters here
  return zorvex_sim::simulate_session(v1_02_start(), options);
}

/// Starts the filter at the true state of the first reading and propagates with cloning to
/// every 10th reading (20 Hz, a 200 Hz IMU), keeping a window of 11 clones. Returns the index
/// of the reading the state ends at.
std::size_t propagate_session(const zorvex_sim::Session& session, zorvex_vio::State& state_ref,
                              const std::shared_ptr<zorvex_vio::State>& state,
                              zorvex_vio::Propagator& propagator, double duration) {
  set_true_state(state_ref, session.ground_truth.front());
  for (const auto& sample : session.imu)
    EXPECT_TRUE(propagator.add_imu(sample.data, -1.0));
  const double t0 = session.ground_truth.front().timestamp;
  std::size_t last = 0;
  for (std::size_t k = 10; k < session.ground_truth.size(); k += 10) {
    const double t = session.ground_truth[k].timestamp;
    if (t > t0 + duration + 1e-9) break;
    EXPECT_TRUE(propagator.propagate_and_clone(state, t));
    if (static_cast<int>(state->clones.size()) > state->options.max_clones) {
      zorvex_vio::StateHelper::marginalize_old_clone(state);
    }
    last = k;
  }
  return last;
}

TEST(PropagationOnRecordedMotion, NoiselessReadingsTrackTheTruthWithEveryScheme) {
  ZORVEX_REQUIRE_V1_02();
  const zorvex_sim::Session session = simulate(kJudgedSeconds, 3, false);
  struct Case {
    const char* name;
    zorvex_vio::IntegrationScheme scheme;
    double max_position_error;     // m
    double max_orientation_error;  // deg
  };
  // The discrete scheme holds the readings constant over each 5 ms step (first order); its
  // error after 10 s of this motion is a few centimetres, the higher-order schemes stay far
  // below one.
  const Case cases[] = {{"discrete", zorvex_vio::IntegrationScheme::Discrete, 0.10, 0.1},
                        {"rk4", zorvex_vio::IntegrationScheme::RungeKutta4, 0.01, 0.1},
                        {"analytic", zorvex_vio::IntegrationScheme::Analytic, 0.01, 0.1}};
  for (const Case& c : cases) {
    zorvex_vio::StateOptions options;
    options.integration_scheme = c.scheme;
    auto state = std::make_shared<zorvex_vio::State>(options);
    zorvex_vio::NoiseManager noise;
    zorvex_vio::Propagator propagator(noise, kGravity);
    const std::size_t end = propagate_session(session, *state, state, propagator, 10.0);
    const auto& truth = session.ground_truth[end];
    const double position_error = (state->imu->pos() - truth.p_IinG).norm();
    const double orientation_error = orientation_error_deg(state->imu->quat(), truth.q_GtoI);
    const double velocity_error = (state->imu->vel() - truth.v_IinG).norm();
    std::printf("%-8s after %.2f s: position %.5f m, orientation %.5f deg, velocity %.5f m/s\n",
                c.name, truth.timestamp - session.ground_truth.front().timestamp, position_error,
                orientation_error, velocity_error);
    EXPECT_LT(position_error, c.max_position_error) << c.name;
    EXPECT_LT(orientation_error, c.max_orientation_error) << c.name;
  }
}

TEST(PropagationOnRecordedMotion, CovarianceMatchesTheSpreadOfNoisyRuns) {
  ZORVEX_REQUIRE_V1_02();
  constexpr int kRuns = 50;
  double nees_sum = 0.0;
  for (int run = 0; run < kRuns; ++run) {
    const zorvex_sim::Session session = simulate(5.2, 100 + run, true);
    auto state = std::make_shared<zorvex_vio::State>(zorvex_vio::StateOptions{});
    // The filter starts exactly at the truth: all uncertainty comes from the readings' noise.
    state->mutable_covariance().setIdentity();
    state->mutable_covariance() *= 1e-12;
    zorvex_vio::Propagator propagator(zorvex_vio::NoiseManager{}, kGravity);
    const std::size_t end = propagate_session(session, *state, state, propagator, 5.0);
    const Eigen::Matrix<double, 15, 1> e = imu_error(*state->imu, session.ground_truth[end]);
    const Eigen::Matrix<double, 15, 15> P = state->covariance().block<15, 15>(0, 0);
    nees_sum += e.dot(P.ldlt().solve(e));
  }
  const double nees = nees_sum / kRuns;
  std::printf("average NEES of the 15-dim IMU error over %d runs of 5 s: %.2f (dimension 15)\n",
              kRuns, nees);
  EXPECT_GT(nees, 0.7 * 15);
  EXPECT_LT(nees, 1.4 * 15);
}

}  // namespace
}  // namespace zorvex_tools::testing
