// SLAM landmarks and zero-velocity updates end to end, with the settings zorvex_replay uses
// (the perception node's): accuracy over a minute of recorded motion (EuRoC V1_02) against the
// same filter without them, filter consistency (NEES of the observable IMU error), and the
// position held during standstills in the middle of a walk.
//
// ZORVEX_VIO_SIM_SEEDS=<n> sets the number of V1_02 seeds (default 5; 1 under
// AddressSanitizer). The NEES figures of the report use 20.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Dense>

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

/// The filter after one frame.
struct FrameRecord {
  double time = 0.0;
  Eigen::Vector3d position;
  Eigen::Vector4d q_GtoI;
  Eigen::Vector3d velocity;
  Eigen::Matrix<double, 15, 15> imu_covariance;
  bool zero_velocity = false;  ///< the frame was taken by a zero-velocity update
};

struct RunRecord {
  std::vector<FrameRecord> frames;  ///< frames at which the state time is the frame time
  std::size_t most_landmarks = 0;
  bool landmark_limit_kept = true;
};

/// Replays a session in time order (every IMU reading up to a frame's time before the frame).
RunRecord run(const zorvex_sim::Session& session, const zorvex_vio::VioManagerOptions& options) {
  zorvex_vio::VioManager vio(options);
  RunRecord r;
  std::size_t next_imu = 0;
  for (const zorvex_sim::SimFrame& frame : session.frames) {
    const double t = frame.data.timestamp;
    while (next_imu < session.imu.size() && session.imu[next_imu].data.timestamp <= t) {
      EXPECT_TRUE(vio.feed_measurement_imu(session.imu[next_imu++].data));
    }
    EXPECT_TRUE(vio.feed_measurement_feature(frame.data));
    if (!vio.initialized()) continue;
    const std::shared_ptr<zorvex_vio::State> state = vio.get_state();
    const std::size_t landmarks = state->slam_landmarks.size();
    r.most_landmarks = std::max(r.most_landmarks, landmarks);
    if (landmarks > static_cast<std::size_t>(options.state_options.max_slam_landmarks)) {
      r.landmark_limit_kept = false;
    }
    if (state->timestamp != t) continue;
    FrameRecord f;
    f.time = t;
    f.position = state->imu->pos();
    f.q_GtoI = state->imu->quat();
    f.velocity = state->imu->vel();
    f.imu_covariance = zorvex_vio::StateHelper::get_marginal_covariance(state, {state->imu});
    f.zero_velocity = vio.did_zupt_update();
    r.frames.push_back(f);
  }
  return r;
}

/// Truth at time t, interpolated between the readings around it.
zorvex_sim::GroundTruthSample truth_at(const std::vector<zorvex_sim::GroundTruthSample>& truth,
                                       double t) {
  auto it = std::lower_bound(
      truth.begin(), truth.end(), t,
      [](const zorvex_sim::GroundTruthSample& s, double time) { return s.timestamp < time; });
  if (it == truth.begin()) it = truth.begin() + 1;
  if (it == truth.end()) it = truth.end() - 1;
  const auto& a = *(it - 1);
  const auto& b = *it;
  const double s = std::clamp((t - a.timestamp) / (b.timestamp - a.timestamp), 0.0, 1.0);
  // The JPL q_GtoI numbers are the Hamilton quaternion of R_ItoG: slerp them as such.
  const Eigen::Quaterniond qa(a.q_GtoI(3), a.q_GtoI(0), a.q_GtoI(1), a.q_GtoI(2));
  const Eigen::Quaterniond qb(b.q_GtoI(3), b.q_GtoI(0), b.q_GtoI(1), b.q_GtoI(2));
  const Eigen::Quaterniond q = qa.slerp(s, qb);
  zorvex_sim::GroundTruthSample out = s < 0.5 ? a : b;
  out.timestamp = t;
  out.q_GtoI = Eigen::Vector4d(q.x(), q.y(), q.z(), q.w());
  if (out.q_GtoI(3) < 0.0) out.q_GtoI = -out.q_GtoI;
  out.p_IinG = (1.0 - s) * a.p_IinG + s * b.p_IinG;
  out.v_IinG = (1.0 - s) * a.v_IinG + s * b.v_IinG;
  return out;
}

StampedPose pose_of(double t, const Eigen::Vector3d& p, const Eigen::Vector4d& q_GtoI) {
  StampedPose pose;
  pose.timestamp = t;
  pose.position = p;
  pose.orientation = Eigen::Quaterniond(q_GtoI(3), q_GtoI(0), q_GtoI(1), q_GtoI(2));
  return pose;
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
  Trajectory estimate, reference;
  for (const FrameRecord& f : r.frames) {
    estimate.push_back(pose_of(f.time, f.position, f.q_GtoI));
    const zorvex_sim::GroundTruthSample truth = truth_at(session.ground_truth, f.time);
    reference.push_back(pose_of(f.time, truth.p_IinG, truth.q_GtoI));
  }
  if (estimate.size() < 3) return a;
  const AssociatedPoses associated = associate(estimate, reference, 1e-6);
  const AlignmentTransform transform = align(associated, Alignment::PosYaw);
  const AssociatedPoses aligned{apply_alignment(associated.estimate, transform),
                                associated.reference};
  a.ate_rmse = absolute_error(aligned).position.rmse;

  // Yaw about gravity and the position are unobservable, so their errors say nothing about
  // consistency once aligned away. Roll/pitch: the IMU-frame orientation error (left error,
  // R_true = exp(-[dtheta]x) R_est) without its component along gravity seen from the IMU.
  // Velocity: rotated into the reference frame with the alignment's yaw.
  const Eigen::Matrix3d R_align = transform.rotation;
  for (const FrameRecord& f : r.frames) {
    const zorvex_sim::GroundTruthSample truth = truth_at(session.ground_truth, f.time);
    const Eigen::Matrix3d R_GtoI = zorvex_vio::quat_to_rotation(f.q_GtoI) * R_align.transpose();
    const Eigen::Vector3d dtheta =
        -zorvex_vio::so3_log(zorvex_vio::quat_to_rotation(truth.q_GtoI) * R_GtoI.transpose());
    const Eigen::Vector3d up = R_GtoI.col(2);  // global z in IMU coordinates
    Eigen::Matrix<double, 3, 2> B;
    B.col(0) = up.unitOrthogonal();
    B.col(1) = up.cross(B.col(0));
    Eigen::Matrix<double, 5, 1> e;
    e.head<2>() = B.transpose() * dtheta;
    e.tail<3>() = truth.v_IinG - R_align * f.velocity;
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

zorvex_sim::Session simulate(const zorvex_sim::Scene& scene, std::uint64_t seed, double duration) {
  zorvex_sim::SimulationOptions options;
  options.seed = seed;
  options.duration = duration;
  return zorvex_sim::simulate_session(scene, options);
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

// The replay settings (32 landmarks, zero-velocity updates) must track a minute of V1_02
// within 5 cm and beat the MSCKF-only filter on the same sessions on average; the landmark
// budget is never exceeded and landmarks are actually used. The NEES of roll/pitch and
// velocity is printed per seed and averaged; each seed draws its accelerometer bias from the
// filter's prior, so that the average measures consistency.
TEST(SlamAndZeroVelocityOnSim, V1_02LandmarksImproveTheMsckfFilter) {
  ZORVEX_REQUIRE_V1_02();
  const int seeds = seed_count();
  double sum_on = 0.0, sum_off = 0.0;
  Accuracy nees_sum;
  for (int k = 0; k < seeds; ++k) {
    const std::uint64_t seed = 11 + 10 * static_cast<std::uint64_t>(k);
    const zorvex_sim::Session session = simulate_with_prior_bias(v1_02_minute(), seed, 60.0);
    const zorvex_vio::VioManagerOptions options = options_for_session(session.calibration, false);
    ASSERT_EQ(options.state_options.max_slam_landmarks, 32);
    ASSERT_TRUE(options.use_zero_velocity_update);
    const RunRecord on = run(session, options);
    const RunRecord off = run(session, without_slam_and_zupt(options));
    const Accuracy a_on = evaluate(on, session);
    const Accuracy a_off = evaluate(off, session);
    std::printf(
        "V1_02 seed %3llu: ATE RMSE %.4f m with landmarks and zero-velocity updates, %.4f m "
        "without; NEES roll/pitch %.2f (2), velocity %.2f (3), joint %.2f (5) [without: %.2f, "
        "%.2f, %.2f]; most landmarks %zu\n",
        static_cast<unsigned long long>(seed), a_on.ate_rmse, a_off.ate_rmse, a_on.nees_tilt,
        a_on.nees_velocity, a_on.nees_joint, a_off.nees_tilt, a_off.nees_velocity, a_off.nees_joint,
        on.most_landmarks);
    std::fflush(stdout);
    EXPECT_GT(on.frames.size(), 1000u) << "seed " << seed;
    EXPECT_LE(a_on.ate_rmse, 0.05) << "seed " << seed;
    EXPECT_TRUE(on.landmark_limit_kept) << "seed " << seed;
    EXPECT_GT(on.most_landmarks, 16u) << "seed " << seed;
    EXPECT_EQ(off.most_landmarks, 0u) << "seed " << seed;
    sum_on += a_on.ate_rmse;
    sum_off += a_off.ate_rmse;
    nees_sum.nees_tilt += a_on.nees_tilt;
    nees_sum.nees_velocity += a_on.nees_velocity;
    nees_sum.nees_joint += a_on.nees_joint;
  }
  std::printf(
      "V1_02 over %d seeds: mean ATE RMSE %.4f m with, %.4f m without; mean NEES roll/pitch "
      "%.2f (2), velocity %.2f (3), joint %.2f (5)\n",
      seeds, sum_on / seeds, sum_off / seeds, nees_sum.nees_tilt / seeds,
      nees_sum.nees_velocity / seeds, nees_sum.nees_joint / seeds);
  EXPECT_LT(sum_on, sum_off);
  // A filter that is far overconfident (or far too cautious) shows it here; the band is wide
  // because the per-frame errors of one session are strongly correlated.
  EXPECT_LT(nees_sum.nees_joint / seeds, 3.0 * 5.0);
  EXPECT_GT(nees_sum.nees_joint / seeds, 5.0 / 3.0);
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
  for (const FrameRecord& f : r.frames) {
    bool in_stop = false;
    for (const auto& stop : stops)
      in_stop = in_stop || (f.time >= stop.first && f.time <= stop.second);
    if (in_stop) {
      s.frames_still += 1;
      s.zero_velocity_frames_still += f.zero_velocity ? 1 : 0;
    } else if (truth_at(session.ground_truth, f.time).v_IinG.norm() > 0.2) {
      s.zero_velocity_frames_moving += f.zero_velocity ? 1 : 0;
    }
  }
  for (const auto& stop : stops) {
    if (stop.first < after_start) continue;
    const FrameRecord* first = nullptr;
    const FrameRecord* last = nullptr;
    for (const FrameRecord& f : r.frames) {
      if (f.time < stop.first || f.time > stop.second) continue;
      if (first == nullptr) first = &f;
      last = &f;
    }
    if (first == nullptr || last == first) continue;
    // Largest distance from the position at the start of the standstill, per 10 s.
    double moved = 0.0;
    for (const FrameRecord* f = first; f <= last; ++f)
      moved = std::max(moved, (f->position - first->position).norm());
    s.worst_drift_per_10s =
        std::max(s.worst_drift_per_10s, moved * 10.0 / (last->time - first->time));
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
  for (const FrameRecord& f : r.frames) {
    const double true_speed = truth_at(session.ground_truth, f.time).v_IinG.norm();
    if (true_speed > 0.5 * speed) {
      gliding += 1;
      zero_velocity_gliding += f.zero_velocity ? 1 : 0;
    } else if (true_speed == 0.0 && f.time > 2.0) {
      still += 1;
      zero_velocity_still += f.zero_velocity ? 1 : 0;
    }
  }
  ASSERT_FALSE(r.frames.empty());
  const FrameRecord& last = r.frames.back();
  const double travelled = (last.position - r.frames.front().position).norm();
  const double true_travelled = (truth_at(session.ground_truth, last.time).p_IinG -
                                 truth_at(session.ground_truth, r.frames.front().time).p_IinG)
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
