// Cost of the IMU propagation paths at their real rates (200 Hz IMU, 20 Hz camera):
// - the fast IMU-rate prediction, per call, once per IMU sample and after a filter step;
// - one camera interval of propagation with cloning, in the steady state of a full clone
//   window (11 clones), optionally with SLAM landmarks in the state.

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>

#include "zorvex_vio/propagation/propagator.hpp"
#include "zorvex_vio/state/state.hpp"
#include "zorvex_vio/state/state_helper.hpp"

namespace zorvex_vio {
namespace {

constexpr double kImuRate = 200.0;
constexpr double kCameraRate = 20.0;
constexpr double kGravity = 9.81;

/// Smooth, non-degenerate readings (the values do not matter for the cost, only their
/// variety: non-zero rates take the closed-form branches).
ImuData reading(int k) {
  const double t = k / kImuRate;
  ImuData d;
  d.timestamp = t;
  d.gyro = Eigen::Vector3d(0.3 * std::sin(1.3 * t), 0.2 * std::cos(0.7 * t), 0.4);
  d.accel = Eigen::Vector3d(0.5 * std::sin(t), 0.3 * std::cos(1.1 * t), kGravity);
  return d;
}

/// A running filter: state at a frame time with a full clone window, IMU fed as the manager
/// does (trimmed to the oldest clone).
struct Session {
  explicit Session(int landmarks) {
    StateOptions options;
    state = std::make_shared<State>(options);
    state->timestamp = 1.0;
    StateHelper::set_initial_covariance(state, 1e-4 * Eigen::MatrixXd::Identity(15, 15),
                                        {state->imu});
    propagator = std::make_shared<Propagator>(NoiseManager(), kGravity);
    next_sample = static_cast<int>(0.9 * kImuRate);
    for (int i = 0; i < landmarks; ++i) {
      auto landmark = std::make_shared<Landmark>(static_cast<std::uint64_t>(i + 1),
                                                 FeatureRepresentation::GlobalXyz);
      StateHelper::initialize_invertible(state, landmark, {state->imu},
                                         Eigen::MatrixXd::Ones(3, 15) * 0.01,
                                         Eigen::MatrixXd::Identity(3, 3),
                                         Eigen::MatrixXd::Identity(3, 3), Eigen::Vector3d::Ones());
      state->slam_landmarks[landmark->feature_id] = landmark;
    }
    while (static_cast<int>(state->clones.size()) < options.max_clones)
      step();
  }

  /// Feeds the IMU up to shortly after the next frame and runs the frame's propagation.
  void step() {
    const double t_frame = state->timestamp + 1.0 / kCameraRate;
    feed_until(t_frame + 0.006);
    const Status propagated = propagator->propagate_and_clone(state, t_frame);
    // The session's readings are all usable: a refusal is a fault of the benchmark itself.
    if (!propagated) throw std::runtime_error("bench_propagation: " + propagated.to_string());
    StateHelper::marginalize_old_clone(state);
  }

  void feed_until(double t) {
    while (next_sample / kImuRate <= t) {
      const double oldest = state->clones.empty() ? -1.0 : state->clones.begin()->first;
      propagator->add_imu(reading(next_sample++), oldest);
    }
  }

  std::shared_ptr<State> state;
  std::shared_ptr<Propagator> propagator;
  int next_sample = 0;
};

void BM_PropagateAndClone(benchmark::State& bench) {
  Session session(static_cast<int>(bench.range(0)));
  for (auto _ : bench)
    session.step();
  bench.counters["covariance_size"] = session.state->max_covariance_size();
  bench.counters["clones"] = static_cast<double>(session.state->clones.size());
}
BENCHMARK(BM_PropagateAndClone)
    ->Arg(0)
    ->Arg(32)
    ->ArgName("landmarks")
    ->Unit(benchmark::kMicrosecond);

// Steady state of the odometry path: each call predicts one IMU sample further from the
// previous call's result. The filter step that makes a new state revision happens every 10
// samples, outside the timed region.
void BM_FastStatePropagate_PerSample(benchmark::State& bench) {
  Session session(0);
  Eigen::Matrix<double, 13, 1> x;
  Eigen::Matrix<double, 12, 12> P;
  session.feed_until(session.state->timestamp + 1.0 / kCameraRate + 0.006);
  double t = session.state->timestamp;
  int calls = 0;
  for (auto _ : bench) {
    if (++calls % 10 == 0) {
      bench.PauseTiming();
      session.step();
      session.feed_until(session.state->timestamp + 1.0 / kCameraRate + 0.006);
      t = session.state->timestamp;
      session.propagator->fast_state_propagate(session.state, t + 1.0 / kImuRate, x, P);
      t += 1.0 / kImuRate;
      bench.ResumeTiming();
    }
    t += 1.0 / kImuRate;
    benchmark::DoNotOptimize(session.propagator->fast_state_propagate(session.state, t, x, P));
  }
}
BENCHMARK(BM_FastStatePropagate_PerSample)->Unit(benchmark::kMicrosecond);

// First call after a filter step: snapshot of the state and prediction over a whole camera
// interval (10 samples).
void BM_FastStatePropagate_AfterFilterStep(benchmark::State& bench) {
  Session session(0);
  Eigen::Matrix<double, 13, 1> x;
  Eigen::Matrix<double, 12, 12> P;
  session.feed_until(session.state->timestamp + 1.0 / kCameraRate + 0.006);
  const double t = session.state->timestamp + 1.0 / kCameraRate;
  for (auto _ : bench) {
    session.state->mutable_covariance();  // a new revision of the state, as after a step
    benchmark::DoNotOptimize(session.propagator->fast_state_propagate(session.state, t, x, P));
  }
}
BENCHMARK(BM_FastStatePropagate_AfterFilterStep)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zorvex_vio
