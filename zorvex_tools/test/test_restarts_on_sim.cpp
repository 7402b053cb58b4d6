// The estimator's verdict on itself over simulated sessions: on clean data of every kind of
// motion it never calls itself lost; where the IMU stream stalls while the platform walks, it
// is lost at each stall, starts again from the data that follows, and each new start follows
// the truth on its own.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session_runner.hpp"
#include "sim_fixture.hpp"
#include "zorvex_tools/session_options.hpp"
#include "zorvex_vio/core/vio_manager.hpp"

namespace zorvex_tools::testing {
namespace {

/// IMU readings missing from these session times on, for `kStallSeconds` each.
constexpr double kStallSeconds = 1.2;
/// A new start comes within this long after a stall ends (the initializer's 2 s window).
constexpr double kRestartWithin = 4.0;
/// m, position RMSE of each start, aligned on its own (position + yaw).
constexpr double kStartAteBound = 0.05;

struct Case {
  const char* name;
  const char* scene;  ///< a built-in scene, or "V1_02" (the recorded motion)
  std::uint64_t seed;
  double duration;
  std::vector<double> stalls;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class EstimatorVerdict : public ::testing::TestWithParam<Case> {};

TEST_P(EstimatorVerdict, LostOnlyWhereTheDataIsAndEachNewStartFollowsTheTruth) {
  const Case& c = GetParam();
  if (std::string(c.scene) == "V1_02") ZORVEX_REQUIRE_V1_02();
  const zorvex_sim::Scene scene = std::string(c.scene) == "V1_02"
                                      ? v1_02_scene()
                                      : zorvex_sim::builtin_scene(c.scene, c.duration);
  zorvex_sim::Session session = simulate(scene, c.seed, c.duration);
  const double t0 = session.imu.front().data.timestamp;
  const auto stalled = [&](const zorvex_sim::ImuSample& s) {
    const double t = s.data.timestamp - t0;
    return std::any_of(c.stalls.begin(), c.stalls.end(),
                       [t](double from) { return t >= from && t < from + kStallSeconds; });
  };
  session.imu.erase(std::remove_if(session.imu.begin(), session.imu.end(), stalled),
                    session.imu.end());

  zorvex_vio::VioManager vio(options_for_session(session.calibration, false));
  // Per frame of a running filter: the start it belongs to, and its condition.
  std::map<double, std::uint64_t> start_at_frame;
  std::size_t degraded_frames = 0;
  ReplaySettings settings;
  settings.imu_order = ImuBeforeFrame::kThroughTheNextReading;
  settings.after_frame = [&](const zorvex_vio::State&) {
    const zorvex_vio::EstimatorHealth health = vio.health();
    start_at_frame[health.last_frame_time] = health.restarts;
    degraded_frames += health.condition == zorvex_vio::EstimatorCondition::kDegraded;
  };
  const SessionRun run = replay_session(vio, session, settings);
  std::printf("%-28s %zu frames, %zu of a running filter: %zu degraded; restarts %llu\n", c.name,
              run.frames.size(), start_at_frame.size(), degraded_frames,
              static_cast<unsigned long long>(vio.restarts()));
  // Clean data never loses the filter; each stall does, once.
  EXPECT_EQ(vio.restarts(), c.stalls.size()) << vio.health().reason.to_string();

  // Each start on its own: when it began, and its error against the truth.
  for (std::uint64_t start = 0; start <= vio.restarts(); ++start) {
    Trajectory estimate;
    double first = -1.0;
    for (std::size_t k = 0; k < run.frames.size(); ++k) {
      if (!run.frames[k].at_frame_time()) continue;
      const auto judged = start_at_frame.find(run.frames[k].frame_time);
      if (judged == start_at_frame.end() || judged->second != start) continue;
      if (first < 0.0) first = run.frames[k].frame_time - t0;
      estimate.push_back(run.frames[k].pose());
    }
    if (start > 0) {
      const double stall_end = c.stalls[start - 1] + kStallSeconds;
      EXPECT_GE(first, stall_end) << "start " << start;
      EXPECT_LE(first, stall_end + kRestartWithin) << "start " << start;
    }
    ASSERT_GE(estimate.size(), 40u) << "start " << start;
    const AlignedError error = posyaw_aligned_error(estimate, session.ground_truth);
    std::printf("  start %llu from %.2f s: %zu frames, ATE RMSE %.4f m\n",
                static_cast<unsigned long long>(start), first, estimate.size(),
                error.error.position.rmse);
    EXPECT_LE(error.error.position.rmse, kStartAteBound) << "start " << start;
  }
}

// Clean data of each kind of motion (a standstill then a walk, a walk from the first instant,
// the drone's V1_02 flight), then walks whose IMU stream stalls again and again.
INSTANTIATE_TEST_SUITE_P(
    Sessions, EstimatorVerdict,
    ::testing::Values(Case{"room_walk_clean", "room_walk", 5, 40.0, {}},
                      Case{"room_walk_moving_clean", "room_walk_moving", 6, 40.0, {}},
                      Case{"v1_02_clean", "V1_02", 7, 40.0, {}},
                      Case{"room_walk_imu_stalls", "room_walk", 5, 40.0, {10.0, 20.0, 30.0}},
                      Case{"room_walk_stops_imu_stalls", "room_walk_stops", 8, 40.0, {12.0, 26.0}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvex_tools::testing
