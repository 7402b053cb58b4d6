// Trajectory curves: closed-form derivatives, the built-in walk, fitting recorded motion.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "zorvex_sim/bspline_trajectory.hpp"
#include "zorvex_sim/recorded_trajectory.hpp"
#include "zorvex_sim/room_walk.hpp"

namespace zorvex_sim {
namespace {

// Checks the trajectory code from four sides: numerical differentiation of the curves, the shape
// of the built-in walk, spline fitting, and the pose-file reader. The curve tests build a known
// motion with make_room_walk and sample it with evaluate. The fitting tests pass pose samples,
// either taken from such a curve or read from a recording, to fit_bspline_trajectory and compare
// the result with its source. The reader tests write small files into the temporary directory and
// read them back. The test on recorded motion needs the shared data folder and is skipped when its
// file is absent.
const std::string kData = ZORVEX_SIM_SHARED_DATA;
const std::string kV102 = kData + "/trajectories/euroc_V1_02_state_groundtruth.csv";

// Central differences of position, velocity and orientation agree with the closed forms.
void expect_derivatives_match(const BSplineTrajectory& traj) {
  // The truncation error of a central difference shrinks with h squared while rounding grows as
  // 1/h. At 1e-5 both stay well below the tolerances used here.
  const double h = 1e-5;
  // The 0.01 s margin at both ends keeps t - h and t + h inside the curve's time range.
  for (double t = traj.start_time() + 0.01; t < traj.end_time() - 0.01; t += 0.173) {
    const TrajectoryState s = traj.evaluate(t);
    const TrajectoryState a = traj.evaluate(t - h), b = traj.evaluate(t + h);
    EXPECT_LT((s.v_IinG - (b.p_IinG - a.p_IinG) / (2 * h)).norm(), 1e-6) << "t=" << t;
    EXPECT_LT((s.a_IinG - (b.v_IinG - a.v_IinG) / (2 * h)).norm(), 1e-4) << "t=" << t;
    // dR/dt = R [w]x  =>  R(t-h)^T R(t+h) ~ exp(2h w).
    const Eigen::Vector3d w = rotation_log(a.R_ItoG.transpose() * b.R_ItoG) / (2 * h);
    EXPECT_LT((s.w_IinI - w).norm(), 1e-5) << "t=" << t;
    EXPECT_LT((s.R_ItoG.transpose() * s.R_ItoG - Eigen::Matrix3d::Identity()).norm(), 1e-12);
  }
}

TEST(BSplineTrajectory, ClosedFormDerivativesMatchNumericalDifferentiation) {
  // A still phase of 3.5 s includes the transition from rest to walking; 0.0 covers a curve that
  // moves from its first instant.
  for (double still : {3.5, 0.0}) {
    RoomWalkOptions o;
    o.duration = 20.0;
    o.still_duration = still;
    expect_derivatives_match(make_room_walk(o));
  }
}

TEST(BSplineTrajectory, RejectsBadControlPoints) {
  // Four points with identity rotations are the baseline. Each case breaks one thing, so a throw
  // can be traced to it: a zero second argument, three points instead of four, a scaled matrix, a
  // reflection.
  const std::vector<Eigen::Vector3d> p(4, Eigen::Vector3d::Zero());
  std::vector<Eigen::Matrix3d> R(4, Eigen::Matrix3d::Identity());
  EXPECT_THROW(BSplineTrajectory(0, 0.0, p, R), std::invalid_argument);
  EXPECT_THROW(BSplineTrajectory(0, 0.1, {p.begin(), p.begin() + 3}, {R.begin(), R.begin() + 3}),
               std::invalid_argument);
  R[2] = 2.0 * Eigen::Matrix3d::Identity();
  EXPECT_THROW(BSplineTrajectory(0, 0.1, p, R), std::invalid_argument);
  // The transpose product of -I is the identity, so an orthogonality check alone would let it
  // pass; only its determinant of -1 gives it away.
  R[2] = -Eigen::Matrix3d::Identity();  // orthogonal but a reflection
  EXPECT_THROW(BSplineTrajectory(0, 0.1, p, R), std::invalid_argument);
}

TEST(RoomWalk, HoldsExactlyStillThenWalks) {
  RoomWalkOptions o;
  o.duration = 30.0;
  const BSplineTrajectory traj = make_room_walk(o);
  const TrajectoryState first = traj.evaluate(0.0);
  // The comparisons with 0.0 are exact, so even rounding-sized motion during the still phase
  // fails. ASSERT ends the test at the first bad sample instead of reporting hundreds.
  for (double t = 0.0; t <= o.still_duration; t += 0.01) {
    const TrajectoryState s = traj.evaluate(t);
    ASSERT_EQ(s.v_IinG.norm(), 0.0) << t;
    ASSERT_EQ(s.a_IinG.norm(), 0.0) << t;
    ASSERT_EQ(s.w_IinI.norm(), 0.0) << t;
    ASSERT_EQ((s.p_IinG - first.p_IinG).norm(), 0.0) << t;
  }
  // Each maximum is bounded from below as well as above, so a walk that barely moves fails just
  // like one that is too violent.
  double max_speed = 0.0, max_accel = 0.0, max_rate = 0.0;
  for (double t = 6.0; t < 30.0; t += 0.01) {
    const TrajectoryState s = traj.evaluate(t);
    max_speed = std::max(max_speed, s.v_IinG.norm());
    max_accel = std::max(max_accel, s.a_IinG.norm());
    max_rate = std::max(max_rate, s.w_IinI.norm());
    // Handheld: stays at chest height, inside the 8 x 6 m room.
    ASSERT_GT(s.p_IinG.z(), 1.2);
    ASSERT_LT(s.p_IinG.z(), 1.5);
    // Half the room is 4 m by 3 m, so these limits leave 0.5 m to the walls.
    ASSERT_LT(std::abs(s.p_IinG.x()), 3.5);
    ASSERT_LT(std::abs(s.p_IinG.y()), 2.5);
  }
  // Walking pace, human accelerations and turn rates.
  EXPECT_GT(max_speed, 0.6);
  EXPECT_LT(max_speed, 1.5);
  EXPECT_GT(max_accel, 0.5);
  EXPECT_LT(max_accel, 6.0);
  EXPECT_GT(max_rate, 0.3);
  EXPECT_LT(max_rate, 3.0);

  // Without a still phase the walk must already be at speed at t = 0, with no ramp from rest.
  o.still_duration = 0.0;
  EXPECT_GT(make_room_walk(o).evaluate(0.0).v_IinG.norm(), 0.5);
}

TEST(TrajectoryFit, RecoversAKnownCurveFromItsSamples) {
  RoomWalkOptions o;
  o.duration = 12.0;
  o.still_duration = 0.0;
  // The fit below uses the same 0.1 s spacing, so the true curve is one the fit can represent and
  // the residuals may be held to 1e-6. Samples every 5 ms give about 20 per knot interval.
  o.knot_spacing = 0.1;
  const BSplineTrajectory truth = make_room_walk(o);
  std::vector<PoseSample> samples;
  for (double t = truth.start_time(); t <= truth.end_time(); t += 0.005)
    samples.push_back({t, truth.position(t), truth.rotation(t)});
  const FitResult fit = fit_bspline_trajectory(samples, 0.1);
  EXPECT_LT(fit.residual.position_max, 1e-6);
  EXPECT_LT(fit.residual.rotation_max, 1e-6);
  // Velocities are compared at least 1 s away from either end, where fewer samples constrain the
  // outer control points.
  for (double t = 1.0; t < 11.0; t += 0.37) {
    const TrajectoryState a = truth.evaluate(t), b = fit.trajectory.evaluate(t);
    EXPECT_LT((a.v_IinG - b.v_IinG).norm(), 1e-4);
    EXPECT_LT((a.w_IinI - b.w_IinI).norm(), 1e-4);
  }
}

TEST(TrajectoryFit, FollowsRecordedEurocMotionAndItsVelocities) {
  if (!std::filesystem::exists(kV102)) GTEST_SKIP() << "recorded motion not found: " << kV102;
  // The first 40 s (take-off, fast turns) keep the fit quick.
  std::vector<PoseSample> samples = read_pose_file(kV102);
  // Guarantees that the resize below cuts the list; on a shorter one it would append default
  // samples.
  ASSERT_GT(samples.size(), 16000u);
  samples.resize(8000);
  const FitResult fit = fit_bspline_trajectory(samples, 0.05);
  std::printf("V1_02 fit: position rms %.2f mm max %.2f mm, rotation rms %.3f deg max %.3f deg\n",
              1e3 * fit.residual.position_rms, 1e3 * fit.residual.position_max,
              fit.residual.rotation_rms * 180 / M_PI, fit.residual.rotation_max * 180 / M_PI);
  EXPECT_LT(fit.residual.position_rms, 0.003);
  EXPECT_LT(fit.residual.rotation_rms, 0.3 * M_PI / 180);

  // The file's own velocity column is an independent check of time scale and derivatives.
  std::ifstream in(kV102);
  std::string line;
  double sq = 0.0;
  int n = 0;
  // A negative value means that no data row has been seen yet. The first row then becomes time
  // zero, matching the timestamps that read_pose_file returns.
  long long t0 = -1;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    long long t;
    double v[10];
    // A row counts only if the timestamp and ten values parse: position in v[0..2], quaternion in
    // v[3..6], velocity in v[7..9].
    if (std::sscanf(line.c_str(), "%lld,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", &t, &v[0], &v[1],
                    &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]) != 11)
      continue;
    if (t0 < 0) t0 = t;
    // The subtraction is done on integers because nanosecond epoch stamps exceed the 53 bits a
    // double holds exactly.
    const double ts = (t - t0) * 1e-9;
    if (ts > samples.back().timestamp) break;
    // Keeps rows 10, 20, 30 and so on, which is why the sum is divided by n / 10: 8000 rows give
    // 800 terms.
    if (++n % 10) continue;
    sq += (fit.trajectory.evaluate(ts).v_IinG - Eigen::Vector3d(v[7], v[8], v[9])).squaredNorm();
  }
  const double rms = std::sqrt(sq / (n / 10));
  std::printf("V1_02 fit: velocity rms difference to the file's velocities %.4f m/s\n", rms);
  EXPECT_LT(rms, 0.05);
}

TEST(PoseFile, ReadsBothFormatsAsBodyToWorld) {
  const auto dir = std::filesystem::temp_directory_path() / "zorvex_sim_pose_files";
  std::filesystem::create_directories(dir);
  // 90 degrees about z: body x points along world y.
  const double c = std::sqrt(0.5);
  {
    std::ofstream f(dir / "a.csv");
    f << "#timestamp,p_x,p_y,p_z,q_w,q_x,q_y,q_z\n";
    for (int k = 0; k < 5; ++k)
      f << 1000000000LL + k * 5000000LL << "," << k << ",2,3," << c << ",0,0," << c << "\n";
  }
  {
    std::ofstream f(dir / "a.txt");
    // The default six digits would print 1403715.505 as 1.40372e+06 and give all five rows the
    // same time.
    f.precision(12);
    for (int k = 0; k < 5; ++k)
      f << 1403715.5 + k * 0.005 << " " << k << " 2 3 0 0 " << c << " " << c << "\n";
  }
  for (const char* name : {"a.csv", "a.txt"}) {
    const auto s = read_pose_file((dir / name).string());
    ASSERT_EQ(s.size(), 5u);
    // Both files step by 5 ms, so the fifth pose is at 4 * 0.005 = 0.02 s once the first timestamp
    // is taken as zero.
    EXPECT_NEAR(s[4].timestamp, 0.02, 1e-9);
    EXPECT_EQ(s[3].p_IinG, Eigen::Vector3d(3, 2, 3));
    // The CSV holds 0.707107 for both w and z, so the quaternion's length is slightly off 1. The
    // 1e-12 tolerance therefore also requires the reader to normalise it.
    EXPECT_LT((s[0].R_ItoG * Eigen::Vector3d::UnitX() - Eigen::Vector3d::UnitY()).norm(), 1e-12);
  }
}

TEST(PoseFile, RefusesMalformedInputWithItsLine) {
  const auto dir = std::filesystem::temp_directory_path() / "zorvex_sim_pose_bad";
  std::filesystem::create_directories(dir);
  const std::string good = "0 0 0 0 0 0 0 1\n1 0 0 0 0 0 0 1\n2 0 0 0 0 0 0 1\n";
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"short_line", good + "3 0 0 0 0 0 1\n", ":4:"},
      {"not_a_number", good + "3 0 0 x 0 0 0 1\n", ":4:"},
      {"nan", good + "3 0 0 nan 0 0 0 1\n", ":4:"},
      {"zero_quaternion", good + "3 0 0 0 0 0 0 0\n", ":4:"},
      {"time_backwards", good + "1.5 0 0 0 0 0 0 1\n", ":4:"},
      {"too_few", good, "at least 4"},
      {"empty", "", "at least 4"},
  };
  for (const auto& c : cases) {
    const auto path = (dir / c.name).string();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path) << c.text;
    try {
      read_pose_file(path);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
  EXPECT_THROW(read_pose_file((dir / "missing").string()), std::runtime_error);
}

}  // namespace
}  // namespace zorvex_sim
