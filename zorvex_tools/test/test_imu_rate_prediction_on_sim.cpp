// The IMU-rate prediction beside the filter on a simulated session with standstills, landmarks
// and zero-velocity updates: predicting (on the filter's thread or on another one) never
// changes what the filter computes, and the manager's prediction is the one made directly from
// the filter state.

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim_fixture.hpp"
#include "zorvex_sim/simulator.hpp"
#include "zorvex_tools/session_options.hpp"
#include "zorvex_vio/core/vio_manager.hpp"
#include "zorvex_vio/propagation/propagator.hpp"
#include "zorvex_vio/state/state.hpp"

namespace zorvex_tools::testing {
namespace {

using Vector13 = Eigen::Matrix<double, 13, 1>;
using Matrix12 = Eigen::Matrix<double, 12, 12>;

/// Stands, walks and stops again: initialization at rest, MSCKF and SLAM updates, and
/// zero-velocity updates at the stops.
const zorvex_sim::Session& session() {
  static const zorvex_sim::Session s = [] {
    zorvex_sim::SimulationOptions options;
    options.seed = 5;
    options.duration = 14.0;
    return zorvex_sim::simulate_session(zorvex_sim::builtin_scene("room_walk_stops", 14.0),
                                        options);
  }();
  return s;
}

/// What the filter holds after one frame, compared bit for bit.
struct FilterRecord {
  double time;
  Eigen::VectorXd imu;
  Eigen::MatrixXd covariance;
  bool operator==(const FilterRecord& o) const {
    return time == o.time && imu == o.imu && covariance == o.covariance;
  }
};

/// Replays the session in data order (IMU readings up to each frame, then the frame) and
/// records the filter after every frame. `after_imu` sees each IMU reading after it was fed.
template <typename AfterImu>
std::vector<FilterRecord> replay(zorvex_vio::VioManager& vio, AfterImu after_imu) {
  std::vector<FilterRecord> records;
  std::size_t next_imu = 0;
  const auto& imu = session().imu;
  for (const auto& frame : session().frames) {
    while (next_imu < imu.size() && imu[next_imu].data.timestamp <= frame.data.timestamp) {
      EXPECT_TRUE(vio.feed_measurement_imu(imu[next_imu].data));
      after_imu(imu[next_imu++].data);
    }
    EXPECT_TRUE(vio.feed_measurement_feature(frame.data));
    if (!vio.initialized()) continue;
    const auto state = vio.get_state();
    records.push_back({state->timestamp, state->imu->estimate(), state->covariance()});
  }
  return records;
}

bool plausible(const Vector13& x, const Matrix12& P) {
  return x.allFinite() && P.allFinite() && std::abs(x.head<4>().norm() - 1.0) < 1e-9 &&
         (P - P.transpose()).cwiseAbs().maxCoeff() < 1e-12 && (P.diagonal().array() >= 0).all();
}

zorvex_vio::VioManagerOptions filter_options() {
  return options_for_session(session().calibration, false);
}

TEST(ImuRatePrediction, PredictionsOnAnyThreadLeaveTheFilterBitForBitUnchanged) {
  zorvex_vio::VioManager plain(filter_options());
  const std::vector<FilterRecord> reference = replay(plain, [](const zorvex_vio::ImuData&) {});
  ASSERT_GT(reference.size(), 150u);

  // A prediction after every reading, on the filter's thread.
  zorvex_vio::VioManager same_thread(filter_options());
  std::size_t predicted = 0;
  const std::vector<FilterRecord> with_predictions =
      replay(same_thread, [&](const zorvex_vio::ImuData& sample) {
        Vector13 x;
        Matrix12 P;
        if (same_thread.predict_imu_rate(sample.timestamp, x, P)) {
          ++predicted;
          EXPECT_TRUE(plausible(x, P)) << "at " << sample.timestamp;
        }
      });
  EXPECT_GT(predicted, 1500u);
  EXPECT_TRUE(with_predictions == reference);

  // Predictions from another thread as fast as it can, while the filter steps.
  zorvex_vio::VioManager concurrent(filter_options());
  std::atomic<double> newest_imu{-1.0};
  std::atomic<bool> done{false};
  std::size_t concurrent_predictions = 0, implausible = 0;
  std::thread predictor([&] {
    while (!done.load()) {
      Vector13 x;
      Matrix12 P;
      if (concurrent.predict_imu_rate(newest_imu.load(), x, P)) {
        ++concurrent_predictions;
        if (!plausible(x, P)) ++implausible;
      }
    }
  });
  const std::vector<FilterRecord> beside_predictions = replay(
      concurrent, [&](const zorvex_vio::ImuData& sample) { newest_imu.store(sample.timestamp); });
  done.store(true);
  predictor.join();
  EXPECT_GT(concurrent_predictions, 0u);
  EXPECT_EQ(implausible, 0u);
  EXPECT_TRUE(beside_predictions == reference);
}

// The manager predicts from its published copy of the filter state; a propagator with the same
// readings predicting straight from the live state gives the very same numbers.
TEST(ImuRatePrediction, EqualsThePredictionFromTheLiveFilterState) {
  zorvex_vio::VioManager vio(filter_options());
  const auto options = filter_options();
  zorvex_vio::Propagator direct(options.imu_noises, options.gravity_magnitude);
  std::size_t compared = 0, mismatches = 0;
  replay(vio, [&](const zorvex_vio::ImuData& sample) {
    direct.add_imu(sample, -1.0);
    if (!vio.initialized()) return;
    const double t = sample.timestamp;
    Vector13 x, x_direct;
    Matrix12 P, P_direct;
    const bool ok = vio.predict_imu_rate(t, x, P);
    const bool ok_direct = direct.fast_state_propagate(vio.get_state(), t, x_direct, P_direct);
    if (ok != ok_direct || (ok && (x != x_direct || P != P_direct))) ++mismatches;
    compared += ok ? 1 : 0;
  });
  EXPECT_GT(compared, 1500u);
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace zorvex_tools::testing
