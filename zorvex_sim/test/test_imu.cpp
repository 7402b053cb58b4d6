// Inertial readings: re-integrated against ground truth, noise statistics, sample times.

#include <cmath>
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "zorvex_sim/recorded_trajectory.hpp"
#include "zorvex_sim/simulator.hpp"

namespace zorvex_sim {
namespace {

// Checks simulated inertial readings by integrating them back into a pose and comparing the end
// with ground truth, then checks gravity, noise, sample times and refused options directly.
// reintegrate drives the round trip: it simulates a session without noise, writes and reads it,
// starts from the first true state and passes each pair of neighbouring readings to rk4_step. The
// quaternion helpers share no code with the simulator, so an error in its conventions cannot
// cancel itself out here.
const std::string kV102 =
    std::string(ZORVEX_SIM_SHARED_DATA) + "/trajectories/euroc_V1_02_state_groundtruth.csv";

// Hamilton quaternion (w, x, y, z) product and the kinematics dq/dt = 1/2 q (x) (0, w) of a
// body-to-world quaternion: a deliberately separate formulation from the simulator's.
Eigen::Vector4d qmul(const Eigen::Vector4d& a, const Eigen::Vector4d& b) {
  return {a(0) * b(0) - a(1) * b(1) - a(2) * b(2) - a(3) * b(3),
          a(0) * b(1) + a(1) * b(0) + a(2) * b(3) - a(3) * b(2),
          a(0) * b(2) - a(1) * b(3) + a(2) * b(0) + a(3) * b(1),
          a(0) * b(3) + a(1) * b(2) - a(2) * b(1) + a(3) * b(0)};
}
// Holds for unit quaternions only, since nothing divides by the norm; callers normalise first. For
// example w = z = 0.7071 gives a first column of (0, 1, 0), a quarter turn about z that takes x to
// y.
Eigen::Matrix3d qrot(const Eigen::Vector4d& q) {
  const double w = q(0), x = q(1), y = q(2), z = q(3);
  Eigen::Matrix3d R;
  R << 1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),  //
      2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),   //
      2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y);
  return R;
}

// Holds either a state or its time derivative, so rk4_step can add a scaled derivative member by
// member. The q of a derivative is not a unit quaternion.
struct NavState {
  Eigen::Vector4d q;  // Hamilton (w, x, y, z), body to world
  Eigen::Vector3d p, v;
};

// Classic RK4 over one reading interval with rate and specific force interpolated linearly.
NavState rk4_step(const NavState& s, const ImuSample& a, const ImuSample& b, double g) {
  const double dt = b.data.timestamp - a.data.timestamp;
  const Eigen::Vector3d gravity(0, 0, -g);
  // tau is the fraction of the interval from 0 to 1, not seconds; the steps in seconds are the h
  // passed to add.
  auto deriv = [&](const NavState& x, double tau, NavState& dx) {
    const Eigen::Vector3d w = a.data.gyro + tau * (b.data.gyro - a.data.gyro);
    const Eigen::Vector3d f = a.data.accel + tau * (b.data.accel - a.data.accel);
    // The rate is measured in the body frame and q is body to world, so the rate multiplies on the
    // right. Swapping the operands would treat it as a world-frame rate.
    dx.q = 0.5 * qmul(x.q, Eigen::Vector4d(0, w.x(), w.y(), w.z()));
    // The intermediate RK4 states leave unit length, which qrot cannot take, hence the
    // normalisation. At rest and level, f is (0, 0, g) and cancels gravity, so the velocity stays
    // constant.
    dx.v = qrot(x.q.normalized()) * f + gravity;
    dx.p = x.v;
  };
  auto add = [](const NavState& x, const NavState& d, double h) {
    return NavState{x.q + h * d.q, x.p + h * d.p, x.v + h * d.v};
  };
  NavState k1, k2, k3, k4;
  deriv(s, 0.0, k1);
  deriv(add(s, k1, dt / 2), 0.5, k2);
  deriv(add(s, k2, dt / 2), 0.5, k3);
  deriv(add(s, k3, dt), 1.0, k4);
  NavState out;
  // The weighted sum drifts slightly off unit length; normalising here keeps the error from
  // building up over thousands of steps.
  out.q = (s.q + dt / 6 * (k1.q + 2 * k2.q + 2 * k3.q + k4.q)).normalized();
  out.p = s.p + dt / 6 * (k1.p + 2 * k2.p + 2 * k3.p + k4.p);
  out.v = s.v + dt / 6 * (k1.v + 2 * k2.v + 2 * k3.v + k4.v);
  return out;
}

SimulationOptions noiseless_options(double duration) {
  SimulationOptions o;
  o.duration = duration;
  o.imu.noise = {0, 0, 0, 0};
  // Zero noise is not enough, because the default biases are not zero and rk4_step subtracts none.
  // A constant 0.05 m/s^2 left in would grow to 0.5 * 0.05 * 10^2 = 2.5 m over 10 s, against a
  // limit of 0.01 m.
  o.imu.initial_gyro_bias.setZero();
  o.imu.initial_accel_bias.setZero();
  o.tracks.max_features = 0;
  o.landmark_density = 0.0;
  return o;
}

// Integrates the readings of a session written to disk and read back (the documented files,
// not the in-memory structures) from the true initial state; returns the final errors.
void reintegrate(const Scene& scene, double seconds, double& position_error, double& angle_deg) {
  // Only the part of the name after the last slash is used, so the result stays a single folder.
  // Without a slash rfind returns npos, npos + 1 wraps to 0 and the whole name is kept.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("zorvex_sim_rk4_" + scene.name.substr(scene.name.rfind('/') + 1));
  write_session(simulate_session(scene, noiseless_options(seconds)), dir.string());
  const Session s = read_session(dir.string());
  // Readings and ground truth must pair up one to one, because the first and last truth rows serve
  // as the start and end of the integration.
  ASSERT_EQ(s.imu.size(), s.ground_truth.size());
  ASSERT_GE(s.imu.back().data.timestamp - s.imu.front().data.timestamp, seconds - 1e-6);
  // Written q_GtoI (JPL, x y z w) holds the numbers of the Hamilton body-to-world quaternion.
  auto hamilton = [](const GroundTruthSample& g) {
    return Eigen::Vector4d(g.q_GtoI(3), g.q_GtoI(0), g.q_GtoI(1), g.q_GtoI(2));
  };
  NavState x{hamilton(s.ground_truth[0]), s.ground_truth[0].p_IinG, s.ground_truth[0].v_IinG};
  for (std::size_t k = 1; k < s.imu.size(); ++k)
    x = rk4_step(x, s.imu[k - 1], s.imu[k], s.calibration.gravity);
  const GroundTruthSample& end = s.ground_truth.back();
  position_error = (x.p - end.p_IinG).norm();
  const Eigen::Matrix3d dR = qrot(x.q).transpose() * qrot(hamilton(end));
  // The trace of a rotation is 1 + 2 cos(angle), so a trace of 3 means 0 degrees. Rounding can
  // push the cosine just past 1, where acos would return NaN, hence the clamp.
  angle_deg = std::acos(std::clamp((dR.trace() - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
  std::printf("%s: RK4 re-integration over %.0f s: position error %.2f mm, angle %.4f deg\n",
              scene.name.c_str(), seconds, 1e3 * position_error, angle_deg);
}

TEST(ImuReadings, ReintegrateToGroundTruthOnRecordedMotion) {
  if (!std::filesystem::exists(kV102)) GTEST_SKIP() << "recorded motion not found: " << kV102;
  // 3 s to 23 s of V1_02: take-off and the first fast manoeuvres (a short piece keeps the fit
  // quick).
  const std::vector<PoseSample> all = read_pose_file(kV102);
  // The slice below ends at index 4600; its 4000 poses over 20 s are 200 per second, so index 600
  // is 3 s in.
  ASSERT_GT(all.size(), 4600u);
  const std::vector<PoseSample> samples(all.begin() + 600, all.begin() + 4600);
  Scene scene;
  scene.name = "V1_02";
  scene.trajectory = fit_bspline_trajectory(samples, 0.05).trajectory;
  double dp, da;
  reintegrate(scene, 10.0, dp, da);
  EXPECT_LT(dp, 0.01);
  EXPECT_LT(da, 0.1);
}

TEST(ImuReadings, ReintegrateToGroundTruthOnTheWalk) {
  for (const char* name : {"room_walk", "room_walk_moving"}) {
    double dp, da;
    reintegrate(builtin_scene(name, 12.0), 10.0, dp, da);
    EXPECT_LT(dp, 0.01) << name;
    EXPECT_LT(da, 0.1) << name;
  }
}

// Relies on room_walk standing still and level for its first 3 s; a scene that starts moving
// earlier fails here.
TEST(ImuReadings, StandingStillReadsGravityUp) {
  const Session s = simulate_session(builtin_scene("room_walk", 5.0), noiseless_options(3.0));
  for (const ImuSample& m : s.imu) {
    ASSERT_LT(m.data.gyro.norm(), 1e-15);
    // Level and still: the accelerometer feels the floor pushing up, +g along the IMU's z.
    ASSERT_LT((m.data.accel - Eigen::Vector3d(0, 0, 9.795)).norm(), 1e-12);
  }
}

// On a still curve, a reading minus gravity and its true bias is pure white noise, and the
// difference of neighbouring biases is one step of the walk. That lets both be measured separately
// from the same run.
TEST(ImuReadings, NoiseAndBiasWalkHaveTheirDensities) {
  // Still curve, long enough for 1 % statistics.
  const std::vector<Eigen::Vector3d> p(4, Eigen::Vector3d(1, 2, 3));
  const std::vector<Eigen::Matrix3d> R(4, Eigen::Matrix3d::Identity());
  const BSplineTrajectory still(0.0, 200.0, p, R);
  ImuOptions o;
  std::vector<ImuSample> m;
  std::vector<ImuBiasTruth> b;
  simulate_imu(still, 0.0, 200.0, o, 7, m, b);
  // 200 s at 200 Hz makes 40000 intervals, and both end points are sampled.
  ASSERT_EQ(m.size(), 40001u);
  const double dt = 1.0 / o.rate;
  double g2 = 0, a2 = 0, wg2 = 0, wa2 = 0;
  const Eigen::Vector3d up(0, 0, o.gravity);
  for (std::size_t k = 0; k < m.size(); ++k) {
    g2 += (m[k].data.gyro - b[k].gyro).squaredNorm();
    a2 += (m[k].data.accel - up - b[k].accel).squaredNorm();
    if (k > 0) {
      wg2 += (b[k].gyro - b[k - 1].gyro).squaredNorm();
      wa2 += (b[k].accel - b[k - 1].accel).squaredNorm();
    }
  }
  // Three axes give n = 120003 values, so the rms has a relative spread of about 1 / sqrt(2n) =
  // 0.2 %, well inside the 1 % limits. White noise per sample is density / sqrt(dt), here 14.1
  // times the density; a walk step is density * sqrt(dt), 0.071 times it.
  const double n = 3.0 * m.size();
  EXPECT_NEAR(std::sqrt(g2 / n), o.noise.gyro_noise / std::sqrt(dt),
              0.01 * o.noise.gyro_noise / std::sqrt(dt));
  EXPECT_NEAR(std::sqrt(a2 / n), o.noise.accel_noise / std::sqrt(dt),
              0.01 * o.noise.accel_noise / std::sqrt(dt));
  EXPECT_NEAR(std::sqrt(wg2 / n), o.noise.gyro_bias_walk * std::sqrt(dt),
              0.01 * o.noise.gyro_bias_walk * std::sqrt(dt));
  EXPECT_NEAR(std::sqrt(wa2 / n), o.noise.accel_bias_walk * std::sqrt(dt),
              0.01 * o.noise.accel_bias_walk * std::sqrt(dt));
  EXPECT_EQ(b.front().gyro, o.initial_gyro_bias);
  EXPECT_EQ(b.front().accel, o.initial_accel_bias);
  // With zero defaults, the two equalities above would also hold for a simulator that ignored the
  // initial biases.
  EXPECT_GT(o.initial_gyro_bias.norm(), 0.0);
  EXPECT_GT(o.initial_accel_bias.norm(), 0.0);
}

TEST(ImuReadings, SeparateSampleTimesAreHonoured) {
  SimulationOptions o = noiseless_options(5.0);
  o.imu.separate_sample_times = true;
  const Scene scene = builtin_scene("room_walk_moving", 6.0);
  const Session s = simulate_session(scene, o);
  int differing = 0;
  for (const ImuSample& m : s.imu) {
    // Times are compared as whole nanoseconds because the stamp is the integer midpoint: 1000000
    // and 1000301 give 1000150.
    const long long tg = std::llround(m.gyro_time * 1e9), ta = std::llround(m.accel_time * 1e9);
    ASSERT_EQ(std::llround(m.data.timestamp * 1e9), (tg + ta) / 2);
    ASSERT_LE(std::abs(m.gyro_time - m.data.timestamp), 1e-3);
    differing += tg != ta;
    // Each sensor is checked against the curve at its own time. On a moving scene, evaluating both
    // at the common stamp would miss the 1e-12 limits.
    const TrajectoryState g = scene.trajectory.evaluate(m.gyro_time);
    const TrajectoryState a = scene.trajectory.evaluate(m.accel_time);
    ASSERT_LT((m.data.gyro - g.w_IinI).norm(), 1e-12);
    ASSERT_LT(
        (m.data.accel - a.R_ItoG.transpose() * (a.a_IinG + Eigen::Vector3d(0, 0, 9.795))).norm(),
        1e-12);
  }
  // Guards against a vacuous pass: if both times were always equal, the checks above would hold
  // without any separation.
  EXPECT_GT(differing, static_cast<int>(s.imu.size()) / 2);
  for (std::size_t k = 1; k < s.imu.size(); ++k)
    ASSERT_GT(s.imu[k].data.timestamp, s.imu[k - 1].data.timestamp);
}

TEST(ImuReadings, RefusesBadOptions) {
  const BSplineTrajectory traj = builtin_scene("room_walk", 2.0).trajectory;
  std::vector<ImuSample> m;
  std::vector<ImuBiasTruth> b;
  ImuOptions o;
  o.rate = 0.0;
  EXPECT_THROW(simulate_imu(traj, 0, 1, o, 1, m, b), std::invalid_argument);
  // Options are reset before each case so that only one field is bad at a time. NaN needs its own
  // case because it passes a plain "less than zero" test.
  o = ImuOptions();
  o.noise.accel_noise = -1.0;
  EXPECT_THROW(simulate_imu(traj, 0, 1, o, 1, m, b), std::invalid_argument);
  o = ImuOptions();
  o.noise.gyro_noise = NAN;
  EXPECT_THROW(simulate_imu(traj, 0, 1, o, 1, m, b), std::invalid_argument);
}

}  // namespace
}  // namespace zorvex_sim
