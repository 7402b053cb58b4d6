// The end-to-end tests' session runner: the truth it judges against and the order in which it
// feeds the estimator. A wrong interpolation or frame convention here would let every
// end-to-end test pass or fail for the wrong reason.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "session_runner.hpp"
#include "sim_fixture.hpp"
#include "zorvex_tools/session_options.hpp"
#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_tools::testing {
namespace {

/// Truth at 200 Hz of a body turning about the global z axis at `rate` (rad/s) while it moves
/// along x at 1 m/s, from t = 1 s to t = 2 s: every value between readings is known exactly.
std::vector<zorvex_sim::GroundTruthSample> turning_truth(double rate) {
  std::vector<zorvex_sim::GroundTruthSample> truth;
  for (int k = 0; k <= 200; ++k) {
    zorvex_sim::GroundTruthSample s;
    s.timestamp = 1.0 + 0.005 * k;
    const double yaw = rate * (s.timestamp - 1.0);
    // R_GtoI is the transpose of the body-to-world rotation about z by `yaw`.
    s.q_GtoI = zorvex_vio::rotation_to_quat(
        Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix().transpose());
    s.p_IinG = Eigen::Vector3d(s.timestamp, 0.0, 0.0);
    s.v_IinG = Eigen::Vector3d(1.0, 0.0, 0.0);
    s.bias_gyro = Eigen::Vector3d(0.0, 0.0, 0.01 * s.timestamp);
    truth.push_back(s);
  }
  return truth;
}

TEST(SessionRunnerTruth, InterpolatesBetweenReadingsAndHoldsTheEnds) {
  // Fast enough that a linear blend of quaternions or a swapped JPL/Hamilton order shows.
  const double rate = 3.0;
  const auto truth = turning_truth(rate);
  struct Case {
    double t;
    double expected_yaw;  // rad, of the body in the world
    double expected_x;    // m
  };
  const Case cases[] = {
      {1.0, 0.0, 1.0},                  // first reading
      {1.0025, rate * 0.0025, 1.0025},  // half way between two readings
      {1.5013, rate * 0.5013, 1.5013},  // off the grid
      {0.5, 0.0, 1.0},                  // before the first reading: the first
      {3.0, rate * 1.0, 2.0},           // after the last reading: the last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const zorvex_sim::GroundTruthSample s = truth_at(truth, c.t);
    EXPECT_EQ(s.timestamp, c.t);
    const Eigen::Matrix3d R_ItoG_expected =
        Eigen::AngleAxisd(c.expected_yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    EXPECT_LT((zorvex_vio::quat_to_rotation(s.q_GtoI).transpose() - R_ItoG_expected).norm(), 1e-12);
    EXPECT_GE(s.q_GtoI(3), 0.0);
    EXPECT_NEAR(s.p_IinG.x(), c.expected_x, 1e-12);
    EXPECT_NEAR(s.v_IinG.x(), 1.0, 1e-12);
    EXPECT_NEAR(s.bias_gyro.z(), 0.01 * c.expected_x, 1e-12);
    // The trajectory pose is the body-to-world rotation (Hamilton), as trajectory files hold.
    const StampedPose pose = truth_pose(truth, c.t);
    EXPECT_LT((pose.orientation.toRotationMatrix() - R_ItoG_expected).norm(), 1e-12);
    EXPECT_NEAR(pose.position.x(), c.expected_x, 1e-12);
  }
}

TEST(SessionRunnerTruth, AlignedErrorRemovesPositionAndYawOnly) {
  const auto truth = turning_truth(0.5);
  // The truth seen from a frame shifted and turned about gravity: no error once aligned.
  const Eigen::Isometry3d offset =
      Eigen::Translation3d(0.3, -2.0, 0.1) * Eigen::AngleAxisd(0.7, Eigen::Vector3d::UnitZ());
  Trajectory shifted, tilted;
  for (double t = 1.0; t < 1.9; t += 0.05) {
    StampedPose p = truth_pose(truth, t);
    p.position = offset * p.position;
    p.orientation = Eigen::Quaterniond(offset.rotation()) * p.orientation;
    shifted.push_back(p);
    // A tilt about x is observable: it stays as a rotation error.
    StampedPose q = truth_pose(truth, t);
    q.orientation = Eigen::AngleAxisd(0.01, Eigen::Vector3d::UnitX()) * q.orientation;
    tilted.push_back(q);
  }
  const AlignedError aligned_shift = posyaw_aligned_error(shifted, truth);
  EXPECT_EQ(aligned_shift.error.position.count, shifted.size());
  EXPECT_LT(aligned_shift.error.position.max, 1e-9);
  EXPECT_LT(aligned_shift.error.rotation.max, 1e-6);
  EXPECT_NEAR(posyaw_aligned_error(tilted, truth).error.rotation.rmse, 0.01 * 180.0 / M_PI, 1e-6);
  // Too few poses to align: nothing is judged.
  EXPECT_EQ(posyaw_aligned_error(Trajectory(shifted.begin(), shifted.begin() + 2), truth)
                .error.position.count,
            0u);
}

TEST(SessionRunnerTruth, TiltErrorIgnoresYaw) {
  const Eigen::Matrix3d yawed = Eigen::AngleAxisd(1.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  const Eigen::Matrix3d tilted = Eigen::AngleAxisd(0.02, Eigen::Vector3d::UnitY()) * yawed;
  const Eigen::Vector4d identity(0, 0, 0, 1);
  EXPECT_NEAR(tilt_error_deg(zorvex_vio::rotation_to_quat(yawed.transpose()), identity), 0.0, 1e-6);
  EXPECT_NEAR(tilt_error_deg(zorvex_vio::rotation_to_quat(tilted.transpose()), identity),
              0.02 * 180.0 / M_PI, 1e-6);
}

TEST(SessionRunnerReplay, FeedsTheReadingsTheOrderNamesAndStopsWhereAsked) {
  // A short walk that starts still, so the filter initializes after about two seconds.
  const zorvex_sim::Session session = simulate(zorvex_sim::builtin_scene("room_walk", 6.0), 3, 6.0);
  const auto& imu = session.imu;
  const zorvex_vio::VioManagerOptions options = options_for_session(session.calibration, false);
  for (const ImuBeforeFrame order :
       {ImuBeforeFrame::kUpToTheFrame, ImuBeforeFrame::kThroughTheNextReading}) {
    SCOPED_TRACE(order == ImuBeforeFrame::kUpToTheFrame ? "up to the frame" : "through the next");
    ReplaySettings settings;
    settings.imu_order = order;
    settings.seconds_after_initialization = 1.0;
    std::size_t hook_calls = 0;
    settings.after_imu = [&](const zorvex_vio::ImuData&) { ++hook_calls; };
    const SessionRun run = replay_session(options, session, settings);
    ASSERT_FALSE(run.frames.empty());
    EXPECT_EQ(hook_calls, run.frames.back().imu_readings_fed);
    EXPECT_EQ(run.refused_imu, 0u);
    EXPECT_EQ(run.refused_frames, 0u);
    // The replay order adds the one reading after the frame; a live camera's order none.
    const std::size_t after_the_frame = order == ImuBeforeFrame::kUpToTheFrame ? 0 : 1;
    for (std::size_t k = 0; k < run.frames.size(); ++k) {
      const FrameEstimate& f = run.frames[k];
      ASSERT_EQ(f.frame_time, session.frames[k].data.timestamp);
      const std::size_t up_to_frame = f.imu_readings_fed - after_the_frame;
      ASSERT_GT(up_to_frame, 0u);
      EXPECT_LE(imu[up_to_frame - 1].data.timestamp, f.frame_time) << "frame " << k;
      EXPECT_GT(imu[up_to_frame].data.timestamp, f.frame_time) << "frame " << k;
    }
    const FrameEstimate* init = run.initialization();
    ASSERT_NE(init, nullptr);
    // Ended with the last frame at most a second past initialization, well before the end.
    const double frame_period = 1.0 / 20.0;
    EXPECT_LE(run.frames.back().frame_time - init->frame_time, 1.0 + 1e-9);
    EXPECT_GT(run.frames.back().frame_time - init->frame_time, 1.0 - frame_period);
    EXPECT_LT(run.frames.size() + 20, session.frames.size());
  }
}

}  // namespace
}  // namespace zorvex_tools::testing
