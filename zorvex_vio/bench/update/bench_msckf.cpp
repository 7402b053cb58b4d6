// One MSCKF update of 64 stereo tracks over a window of 11 clones, the largest update the
// filter makes per frame with its default limits, on all cores and on one. Wall time counts:
// the per-feature work runs on worker threads.

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>

#include "../../test/update/synthetic_scene.hpp"
#include "zorvex_vio/update/updater_msckf.hpp"

namespace zorvex_vio {
namespace {

int measurement_count(const Feature& f) {
  int n = 0;
  for (const auto& entry : f.measurement_times)
    n += static_cast<int>(entry.second.size());
  return n;
}

void BM_MsckfUpdate(benchmark::State& bench) {
  const int feature_count = static_cast<int>(bench.range(0));
  // Worker threads for the per-feature work (0: OpenCV's default, all cores).
  const int previous_threads = cv::getNumThreads();
  cv::setNumThreads(bench.range(1) > 0 ? static_cast<int>(bench.range(1)) : -1);
  const auto scene = testing_support::make_scene(11, 400, 5);
  StateOptions options;
  auto state = testing_support::make_state(scene, options);
  // Clones a few millimetres off, so that the update has something to correct.
  std::mt19937 rng(3);
  std::normal_distribution<double> n(0.0, 1.0);
  for (const auto& [t, clone] : state->clones) {
    Eigen::VectorXd dx(6);
    dx << 1e-3 * n(rng), 1e-3 * n(rng), 1e-3 * n(rng), 5e-3 * n(rng), 5e-3 * n(rng), 5e-3 * n(rng);
    clone->apply_correction(dx);
  }
  state->mutable_covariance().diagonal().array() += 1e-4;

  // The longest tracks (both cameras, most clones).
  std::vector<std::shared_ptr<Feature>> tracks;
  for (std::size_t i = 0; i < scene.landmarks.size(); ++i) {
    tracks.push_back(testing_support::observe(scene, i, 1.0, rng));
  }
  std::stable_sort(tracks.begin(), tracks.end(), [](const auto& a, const auto& b) {
    return measurement_count(*a) > measurement_count(*b);
  });
  tracks.resize(feature_count);

  const Eigen::MatrixXd covariance = state->covariance();
  std::vector<Eigen::MatrixXd> estimates;
  for (const auto& v : state->variables)
    estimates.push_back(v->estimate());
  UpdaterMSCKF updater(UpdaterOptions{}, FeatureInitializerOptions{});
  std::size_t used = 0;
  // Outside the loop, so that the previous iteration's features are freed while the timing is
  // paused: only the update is timed.
  std::vector<std::shared_ptr<Feature>> features;
  for (auto _ : bench) {
    bench.PauseTiming();
    state->mutable_covariance() = covariance;
    for (std::size_t i = 0; i < estimates.size(); ++i)
      state->variables[i]->set_estimate(estimates[i]);
    features.clear();
    for (const auto& f : tracks)
      features.push_back(std::make_shared<Feature>(*f));
    bench.ResumeTiming();
    updater.update(state, features);
    used = features.size();
  }
  cv::setNumThreads(previous_threads);
  bench.counters["features_used"] = static_cast<double>(used);
  bench.counters["rows_per_feature"] = measurement_count(*tracks.back()) * 2.0;
}
BENCHMARK(BM_MsckfUpdate)
    ->ArgNames({"features", "threads"})
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({32, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorvex_vio
