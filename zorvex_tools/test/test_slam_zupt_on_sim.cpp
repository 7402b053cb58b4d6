// SLAM landmarks and zero-velocity updates end to end, with the settings zorvex_replay uses
// (the perception node's): accuracy over a minute of recorded motion (EuRoC V1_02) against the
// same filter without them, filter consistency (NEES of the observable IMU error), and the
// position held during standstills in the middle of a walk.
//
// ZORVEX_VIO_SIM_SEEDS=<n> sets the number of V1_02 seeds, one case each (default 5; 1 under
// AddressSanitizer). The NEES figures of the report use 20.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Dense>

#include "session_runner.hpp"
#include "sim_fixture.hpp"
#include "zorvex_sim/bspline_trajectory.hpp"
#include "zorvex_sim/rng.hpp"
#include "zorvex_tools/session_options.hpp"
#include "zorvex_tools/trajectory_evaluation.hpp"
#include "zorvex_vio/core/vio_manager.hpp"
#include "zorvex_vio/state/state.hpp"
#include "zorvex_vio/state/state_helper.hpp"

namespace zorvex_tools::testing {
namespace {

#ifdef ZORVEX_UNDER_ASAN
constexpr int kDefaultSeeds = 1;
#else
constexpr int kDefaultSeeds = 5;
#endif

int seed_count() {
  return seed_count_from_environment("ZORVEX_VIO_SIM_SEEDS", kDefaultSeeds);
}

struct RunRecord {
  std::vector<FrameEstimate> frames;  ///< frames at which the state time is the frame time
  std::size_t most_landmarks = 0;
  bool landmark_limit_kept = true;
};

/// Replays a session in time order (every IMU reading up to a frame's time before the frame).
RunRecord run(const zorvex_sim::Session& session, const zorvex_vio::VioManagerOptions& options) {
  ReplaySettings settings;
  settings.record_imu_covariance = true;
  const SessionRun replay = replay_session(options, session, settings);
  RunRecord r;
  for (const FrameEstimate& f : replay.frames) {
    if (!f.initialized) continue;
    r.most_landmarks = std::max(r.most_landmarks, f.slam_landmarks);
    if (f.slam_landmarks > static_cast<std::size_t>(options.state_options.max_slam_landmarks)) {
      r.landmark_limit_kept = false;
    }
    if (f.at_frame_time()) r.frames.push_back(f);
  }
  return r;
}

struct Accuracy {
  double ate_rmse = 0.0;  ///< m, position + yaw aligned
  // Average NEES over the frames of the observable parts of the IMU error, in the aligned
  // frame: roll/pitch (2), velocity (3) and both jointly (5).
  double nees_tilt = 0.0;
  double nees_velocity = 0.0;
  double nees_joint = 0.0;
};

Accuracy evaluate(const RunRecord& r, const zorvex_sim::Session& session) {
  Accuracy a;
  Trajectory estimate;
  for (const FrameEstimate& f : r.frames)
    estimate.push_back(f.pose());
  if (estimate.size() < 3) return a;
  const AlignedError aligned = posyaw_aligned_error(estimate, session.ground_truth);
  a.ate_rmse = aligned.error.position.rmse;

  // Yaw about gravity and the position are unobservable, so their errors say nothing about
  // consistency once aligned away. Roll/pitch: the IMU-frame orientation error (left error,
  // R_true = exp(-[dtheta]x) R_est) without its component along gravity seen from the IMU.
  // Velocity: rotated into the reference frame with the alignment's yaw.
  const Eigen::Matrix3d R_align = aligned.transform.rotation;
  for (const FrameEstimate& f : r.frames) {
    const zorvex_sim::GroundTruthSample truth = truth_at(session.ground_truth, f.frame_time);
    const Eigen::Matrix3d R_GtoI = zorvex_vio::quat_to_rotation(f.q_GtoI) * R_align.transpose();
    const Eigen::Vector3d dtheta =
        -zorvex_vio::so3_log(zorvex_vio::quat_to_rotation(truth.q_GtoI) * R_GtoI.transpose());
    const Eigen::Vector3d up = R_GtoI.col(2);  // global z in IMU coordinates
    Eigen::Matrix<double, 3, 2> B;
    B.col(0) = up.unitOrthogonal();
    B.col(1) = up.cross(B.col(0));
    Eigen::Matrix<double, 5, 1> e;
    e.head<2>() = B.transpose() * dtheta;
    e.tail<3>() = truth.v_IinG - R_align * f.v_IinG;
    Eigen::Matrix<double, 5, 9> J = Eigen::Matrix<double, 5, 9>::Zero();
    J.block<2, 3>(0, 0) = B.transpose();
    J.block<3, 3>(2, 6) = R_align;
    Eigen::Matrix<double, 9, 9> P = f.imu_covariance.topLeftCorner<9, 9>();
    const Eigen::Matrix<double, 5, 5> S = J * P * J.transpose();
    a.nees_joint += e.dot(S.ldlt().solve(e));
    a.nees_tilt += e.head<2>().dot(S.topLeftCorner<2, 2>().ldlt().solve(e.head<2>()));
    a.nees_velocity += e.tail<3>().dot(S.bottomRightCorner<3, 3>().ldlt().solve(e.tail<3>()));
  }
  const double n = static_cast<double>(r.frames.size());
  a.nees_joint /= n;
  a.nees_tilt /= n;
  a.nees_velocity /= n;
  return a;
}

/// Standard deviation (m/s^2, per axis) of the accelerometer bias the static initializer
/// assumes after a still start.
constexpr double kStaticInitAccelBiasSigma = 0.02;

/// A session whose accelerometer turn-on bias is drawn from the static initializer's bias prior.
/// A consistency (NEES) figure over many sessions is only meaningful when the truth of each is a
/// draw from what the filter assumes: the simulator's default bias is one fixed vector of
/// 2-2.5 sigma per axis, and the part of it across gravity, which a still start cannot tell from
/// tilt, then biases roll/pitch the same way in every session.
zorvex_sim::Session simulate_with_prior_bias(const zorvex_sim::Scene& scene, std::uint64_t seed,
                                             double duration) {
  zorvex_sim::SimulationOptions options;
  options.seed = seed;
  options.duration = duration;
  zorvex_sim::Rng rng(seed, /*stream=*/7);
  for (int axis = 0; axis < 3; ++axis) {
    options.imu.initial_accel_bias(axis) = kStaticInitAccelBiasSigma * rng.normal();
  }
  return zorvex_sim::simulate_session(scene, options);
}

/// The filter without landmarks and without zero-velocity updates once under way (they still
/// hold the filter at the still start, so that both set-ups initialize alike).
zorvex_vio::VioManagerOptions without_slam_and_zupt(zorvex_vio::VioManagerOptions options) {
  options.state_options.max_slam_landmarks = 0;
  options.zupt_only_at_beginning = true;
  return options;
}

const zorvex_sim::Scene& v1_02_minute() {
  static const zorvex_sim::Scene scene =
      zorvex_sim::recorded_scene(v1_02_path(), 0.0, zorvex_sim::PoseFileFormat::kAuto, 60.0);
  return scene;
}

/// One seed's minute of V1_02, its accelerometer bias drawn from the filter's prior.
zorvex_sim::Session v1_02_session(std::uint64_t seed) {
  return simulate_with_prior_bias(v1_02_minute(), seed, 60.0);
}

class SlamAndZeroVelocityOnV1_02 : public ::testing::TestWithParam<std::uint64_t> {};

// The replay settings (32 landmarks, zero-velocity updates) must track a minute of V1_02
// within 5 cm; the landmark budget is never exceeded and landmarks are actually used. The NEES
// of roll/pitch and velocity is printed; its average over the seeds is judged below.
TEST_P(SlamAndZeroVelocityOnV1_02, LandmarksTrackWithinFiveCentimetres) {
  ZORVEX_REQUIRE_V1_02();
  const std::uint64_t seed = GetParam();
  const zorvex_sim::Session session = v1_02_session(seed);
  const zorvex_vio::VioManagerOptions options = options_for_session(session.calibration, false);
  ASSERT_EQ(options.state_options.max_slam_landmarks, 32);
  ASSERT_TRUE(options.use_zero_velocity_update);
  const RunRecord on = run(session, options);
  const Accuracy a_on = evaluate(on, session);
  std::printf(
      "V1_02 seed %3llu: ATE RMSE %.4f m with landmarks and zero-velocity updates; NEES "
      "roll/pitch %.2f (2), velocity %.2f (3), joint %.2f (5); most landmarks %zu\n",
      static_cast<unsigned long long>(seed), a_on.ate_rmse, a_on.nees_tilt, a_on.nees_velocity,
      a_on.nees_joint, on.most_landmarks);
  EXPECT_GT(on.frames.size(), 1000u);
  EXPECT_LE(a_on.ate_rmse, 0.05);
  EXPECT_TRUE(on.landmark_limit_kept);
  EXPECT_GT(on.most_landmarks, 16u);
}

INSTANTIATE_TEST_SUITE_P(SlamAndZeroVelocityOnSim, SlamAndZeroVelocityOnV1_02,
                         ::testing::ValuesIn(seeds(11, 10, seed_count())), SeedName());

/// Both filters over one seed's session.
struct Comparison {
  Accuracy with;     ///< landmarks and zero-velocity updates
  Accuracy without;  ///< MSCKF alone
  std::size_t most_landmarks_without = 0;
};

Comparison compare_on_v1_02(std::uint64_t seed) {
  const zorvex_sim::Session session = v1_02_session(seed);
  const zorvex_vio::VioManagerOptions options = options_for_session(session.calibration, false);
  const RunRecord off = run(session, without_slam_and_zupt(options));
  return {evaluate(run(session, options), session), evaluate(off, session), off.most_landmarks};
}

// Over the same seeds, the replay settings beat the MSCKF-only filter on average, and the
// average NEES stays in a band around its dimension: each seed draws its accelerometer bias
// from the filter's prior, so that the average measures consistency. A statistic over the
// seeds, so the seeds run side by side here.
TEST(SlamAndZeroVelocityOnSim, V1_02LandmarksImproveTheMsckfFilterOnAverage) {
  ZORVEX_REQUIRE_V1_02();
  const std::vector<std::uint64_t> cases = seeds(11, 10, seed_count());
  v1_02_minute();  // fitted once, before the threads share it
  std::vector<std::future<Comparison>> pending;
  for (const std::uint64_t seed : cases)
    pending.push_back(std::async(std::launch::async, compare_on_v1_02, seed));
  double sum_on = 0.0, sum_off = 0.0;
  Accuracy nees_sum;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Comparison c = pending[k].get();
    std::printf(
        "V1_02 seed %3llu: ATE RMSE %.4f m with landmarks and zero-velocity updates, %.4f m "
        "without; NEES roll/pitch %.2f (2), velocity %.2f (3), joint %.2f (5) [without: %.2f, "
        "%.2f, %.2f]\n",
        static_cast<unsigned long long>(cases[k]), c.with.ate_rmse, c.without.ate_rmse,
        c.with.nees_tilt, c.with.nees_velocity, c.with.nees_joint, c.without.nees_tilt,
        c.without.nees_velocity, c.without.nees_joint);
    EXPECT_EQ(c.most_landmarks_without, 0u) << "seed " << cases[k];
    sum_on += c.with.ate_rmse;
    sum_off += c.without.ate_rmse;
    nees_sum.nees_tilt += c.with.nees_tilt;
    nees_sum.nees_velocity += c.with.nees_velocity;
    nees_sum.nees_joint += c.with.nees_joint;
  }
  const double n = static_cast<double>(cases.size());
  std::printf(
      "V1_02 over %zu seeds: mean ATE RMSE %.4f m with, %.4f m without; mean NEES roll/pitch "
      "%.2f (2), velocity %.2f (3), joint %.2f (5)\n",
      cases.size(), sum_on / n, sum_off / n, nees_sum.nees_tilt / n, nees_sum.nees_velocity / n,
      nees_sum.nees_joint / n);
  EXPECT_LT(sum_on, sum_off);
  // A filter that is far overconfident (or far too cautious) shows it here; the band is wide
  // because the per-frame errors of one session are strongly correlated.
  EXPECT_LT(nees_sum.nees_joint / n, 3.0 * 5.0);
  EXPECT_GT(nees_sum.nees_joint / n, 5.0 / 3.0);
}

/// Intervals of exact standstill in the truth lasting at least `min_length` seconds.
std::vector<std::pair<double, double>> standstills(const zorvex_sim::Session& session,
                                                   double min_length) {
  std::vector<std::pair<double, double>> out;
  const auto& truth = session.ground_truth;
  std::size_t begin = 0;
  for (std::size_t i = 1; i <= truth.size(); ++i) {
    const bool still = i < truth.size() && truth[i].v_IinG.norm() < 1e-9 &&
                       (truth[i].p_IinG - truth[i - 1].p_IinG).norm() < 1e-12 &&
                       (truth[i].q_GtoI - truth[i - 1].q_GtoI).norm() < 1e-12;
    if (still) continue;
    if (i - 1 > begin && truth[i - 1].timestamp - truth[begin].timestamp >= min_length) {
      out.emplace_back(truth[begin].timestamp, truth[i - 1].timestamp);
    }
    begin = i;
  }
  return out;
}

struct StandstillFigures {
  double worst_drift_per_10s = 0.0;  ///< m per 10 s, estimated position over a standstill
  int zero_velocity_frames_still = 0;
  int frames_still = 0;
  int zero_velocity_frames_moving = 0;  ///< walking at more than 0.2 m/s
};

StandstillFigures standstill_figures(const RunRecord& r, const zorvex_sim::Session& session,
                                     const std::vector<std::pair<double, double>>& stops,
                                     double after_start) {
  StandstillFigures s;
  for (const FrameEstimate& f : r.frames) {
    bool in_stop = false;
    for (const auto& stop : stops)
      in_stop = in_stop || (f.frame_time >= stop.first && f.frame_time <= stop.second);
    if (in_stop) {
      s.frames_still += 1;
      s.zero_velocity_frames_still += f.zero_velocity_update ? 1 : 0;
    } else if (truth_at(session.ground_truth, f.frame_time).v_IinG.norm() > 0.2) {
      s.zero_velocity_frames_moving += f.zero_velocity_update ? 1 : 0;
    }
  }
  for (const auto& stop : stops) {
    if (stop.first < after_start) continue;
    const FrameEstimate* first = nullptr;
    const FrameEstimate* last = nullptr;
    for (const FrameEstimate& f : r.frames) {
      if (f.frame_time < stop.first || f.frame_time > stop.second) continue;
      if (first == nullptr) first = &f;
      last = &f;
    }
    if (first == nullptr || last == first) continue;
    // Largest distance from the position at the start of the standstill, per 10 s.
    double moved = 0.0;
    for (const FrameEstimate* f = first; f <= last; ++f)
      moved = std::max(moved, (f->p_IinG - first->p_IinG).norm());
    s.worst_drift_per_10s =
        std::max(s.worst_drift_per_10s, moved * 10.0 / (last->frame_time - first->frame_time));
  }
  return s;
}

// Two 5 s standstills in the middle of a walk: with zero-velocity updates the estimated
// position stays within 1 mm per 10 s during them, and the detector fires on most standstill
// frames and on (almost) no frame of the walk at pace (slowing down and speeding up again may
// count as standing). The figures without zero-velocity updates are
// printed for comparison.
TEST(SlamAndZeroVelocityOnSim, StandstillsInAWalkHoldThePosition) {
  const std::uint64_t seed = 77;
  const double duration = 30.0;
  const zorvex_sim::Session session =
      simulate(zorvex_sim::builtin_scene("room_walk_stops", duration), seed, duration);
  const std::vector<std::pair<double, double>> stops = standstills(session, 4.0);
  // The two stops in the walk (the 3.5 s still start is shorter).
  ASSERT_EQ(stops.size(), 2u);
  for (const auto& stop : stops)
    std::printf("standstill %.2f s to %.2f s\n", stop.first, stop.second);

  const zorvex_vio::VioManagerOptions options = options_for_session(session.calibration, false);
  const RunRecord on = run(session, options);
  const RunRecord off = run(session, without_slam_and_zupt(options));
  const double after_start = 5.0;
  const StandstillFigures s_on = standstill_figures(on, session, stops, after_start);
  const StandstillFigures s_off = standstill_figures(off, session, stops, after_start);
  const double ate_on = evaluate(on, session).ate_rmse;
  const double ate_off = evaluate(off, session).ate_rmse;
  std::printf(
      "room_walk_stops seed %llu: worst position drift during a stop %.4f m per 10 s with "
      "zero-velocity updates, %.4f m per 10 s without; zero-velocity frames %d of %d still, %d "
      "while walking; ATE RMSE %.4f m with, %.4f m without\n",
      static_cast<unsigned long long>(seed), s_on.worst_drift_per_10s, s_off.worst_drift_per_10s,
      s_on.zero_velocity_frames_still, s_on.frames_still, s_on.zero_velocity_frames_moving, ate_on,
      ate_off);
  EXPECT_LT(s_on.worst_drift_per_10s, 0.001);
  EXPECT_GT(s_on.zero_velocity_frames_still, s_on.frames_still * 8 / 10);
  EXPECT_LE(s_on.zero_velocity_frames_moving, 2);
  EXPECT_LE(ate_on, 0.05);
}

/// Standing still for 5 s, then gliding sideways without turning at `speed` (m/s, reached
/// smoothly over 2 s) in front of the default room's far wall, about 7 m away: the features
/// move a fraction of a pixel per frame and the accelerometer senses gravity only.
zorvex_sim::Scene slow_glide(double speed, double duration) {
  const double knot_spacing = 0.1;
  const double still = 5.0, ramp = 2.0;
  std::vector<Eigen::Vector3d> positions;
  std::vector<Eigen::Matrix3d> rotations;
  for (double t = -knot_spacing; t <= duration + 3.0 * knot_spacing; t += knot_spacing) {
    // Distance travelled: a smooth start (quadratic in the speed's cosine ramp), then uniform.
    double travelled = 0.0;
    if (t > still + ramp) {
      travelled = speed * (0.5 * ramp + (t - still - ramp));
    } else if (t > still) {
      const double u = t - still;
      travelled = speed * 0.5 *
                  (u - ramp / 3.14159265358979323846 * std::sin(3.14159265358979323846 * u / ramp));
    }
    positions.emplace_back(-3.0, -1.5 + travelled, 1.35);
    rotations.push_back(Eigen::Matrix3d::Identity());
  }
  zorvex_sim::Scene scene;
  scene.name = "slow_glide";
  scene.trajectory =
      zorvex_sim::BSplineTrajectory(-knot_spacing, knot_spacing, positions, rotations);
  return scene;
}

// A slow, steady glide is not standstill, although the features move well under a pixel per
// frame and the IMU senses no motion: the speed estimate's own uncertainty tells it apart, so
// the position follows the glide instead of freezing, while the still start is still held.
TEST(SlamAndZeroVelocityOnSim, SlowGlideIsNotTakenForStandstill) {
  const double speed = 0.08, duration = 30.0;
  const zorvex_sim::Session session = simulate(slow_glide(speed, duration), 21, duration);
  const zorvex_vio::VioManagerOptions options = options_for_session(session.calibration, false);
  ASSERT_LT(speed, options.zupt_max_velocity);
  const RunRecord r = run(session, options);
  int zero_velocity_gliding = 0, gliding = 0, zero_velocity_still = 0, still = 0;
  for (const FrameEstimate& f : r.frames) {
    const double true_speed = truth_at(session.ground_truth, f.frame_time).v_IinG.norm();
    if (true_speed > 0.5 * speed) {
      gliding += 1;
      zero_velocity_gliding += f.zero_velocity_update ? 1 : 0;
    } else if (true_speed == 0.0 && f.frame_time > 2.0) {
      still += 1;
      zero_velocity_still += f.zero_velocity_update ? 1 : 0;
    }
  }
  ASSERT_FALSE(r.frames.empty());
  const FrameEstimate& last = r.frames.back();
  const double travelled = (last.p_IinG - r.frames.front().p_IinG).norm();
  const double true_travelled = (truth_at(session.ground_truth, last.frame_time).p_IinG -
                                 truth_at(session.ground_truth, r.frames.front().frame_time).p_IinG)
                                    .norm();
  std::printf(
      "slow glide at %.2f m/s: zero-velocity frames %d of %d gliding, %d of %d still; travelled "
      "%.3f m, truly %.3f m; ATE RMSE %.4f m\n",
      speed, zero_velocity_gliding, gliding, zero_velocity_still, still, travelled, true_travelled,
      evaluate(r, session).ate_rmse);
  EXPECT_LE(zero_velocity_gliding, gliding / 20);
  EXPECT_GT(zero_velocity_still, still / 2);
  EXPECT_NEAR(travelled, true_travelled, 0.1 * true_travelled);
}

// Half a second of IMU samples lost in the middle of a walk (a stalled or overflowing IMU
// stream): the propagation bridges the gap with an uncertainty that grows with it, and the
// visual updates that follow pull the estimate back instead of being gated out.
TEST(SlamAndZeroVelocityOnSim, LostImuSamplesAreBridged) {
  const double duration = 30.0;
  const zorvex_sim::Session intact =
      simulate(zorvex_sim::builtin_scene("room_walk", duration), 5, duration);
  zorvex_sim::Session gapped = intact;
  gapped.imu.erase(std::remove_if(gapped.imu.begin(), gapped.imu.end(),
                                  [](const zorvex_sim::ImuSample& m) {
                                    return m.data.timestamp >= 15.0 && m.data.timestamp < 15.5;
                                  }),
                   gapped.imu.end());
  ASSERT_LT(gapped.imu.size() + 90, intact.imu.size());
  const zorvex_vio::VioManagerOptions options = options_for_session(intact.calibration, false);
  const double ate_intact = evaluate(run(intact, options), intact).ate_rmse;
  const double ate_gapped = evaluate(run(gapped, options), gapped).ate_rmse;
  std::printf("room_walk seed 5: ATE RMSE %.4f m with every IMU sample, %.4f m with 0.5 s lost\n",
              ate_intact, ate_gapped);
  EXPECT_LE(ate_gapped, 0.03);
}

}  // namespace
}  // namespace zorvex_tools::testing
