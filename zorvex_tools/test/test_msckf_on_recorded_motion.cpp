// A filter assembled by hand from propagation and the MSCKF update, run on a simulated
// session that follows 30 s of the EuRoC V1_02 motion: true initial state, noisy IMU readings,
// noisy stereo tracks with a few outlier tracks. The filter must follow the motion without
// diverging; its errors against the ground truth are printed.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Dense>

#include "session_runner.hpp"
#include "sim_fixture.hpp"
#include "zorvex_sim/simulator.hpp"
#include "zorvex_vio/feat/cam_radtan.hpp"
#include "zorvex_vio/feat/feature.hpp"
#include "zorvex_vio/feat/track_klt.hpp"
#include "zorvex_vio/propagation/propagator.hpp"
#include "zorvex_vio/state/quat_ops.hpp"
#include "zorvex_vio/state/state.hpp"
#include "zorvex_vio/state/state_helper.hpp"
#include "zorvex_vio/update/updater_msckf.hpp"

namespace {

using zorvex_sim::GroundTruthSample;
using zorvex_sim::Session;

using zorvex_tools::testing::truth_at;

// Errors are in metres or degrees, taken after each evaluated frame. The final_ fields are
// overwritten every time, so they hold the last frame's value. If no frame is evaluated everything
// stays zero: the upper bounds in the test would then pass, but its lower bounds on path length
// and tracks fail.
struct RunResult {
  double final_position_error = 0.0;
  double max_position_error = 0.0;
  double rms_position_error = 0.0;
  double final_angle_error_deg = 0.0;
  double path_length = 0.0;
  std::size_t updates = 0;
  std::size_t features_used = 0;
};

// Steps the filter frame by frame: feed IMU readings, track, propagate and clone, update,
// marginalize, then measure the error. The estimate starts on the ground truth, so errors are
// compared directly, without any trajectory alignment.
RunResult run_filter(const Session& session, double seconds) {
  using namespace zorvex_vio;
  const zorvex_sim::StereoRig& rig = session.calibration.rig;

  StateOptions options;
  options.camera_count = 2;
  options.max_clones = 11;
  auto state = std::make_shared<State>(options);
  CameraMap cameras;
  Eigen::MatrixXd intrinsics(8, 1);
  // The last four entries are the distortion coefficients; zeros make this a plain pinhole camera.
  intrinsics << rig.fx, rig.fy, rig.cx, rig.cy, 0.0, 0.0, 0.0, 0.0;
  for (int cam = 0; cam < 2; ++cam) {
    auto model = std::make_shared<CamRadtan>(rig.width, rig.height);
    model->set_calibration(intrinsics);
    cameras[cam] = model;
    Eigen::VectorXd pose(7);
    pose << rig.q_ItoC(), rig.p_IinC(cam);
    state->camera_extrinsics.at(cam)->set_estimate(pose);
    state->camera_extrinsics.at(cam)->set_first_estimate(pose);
    state->camera_intrinsics.at(cam)->set_estimate(intrinsics);
    state->camera_intrinsics.at(cam)->set_first_estimate(intrinsics);
  }
  state->camera_models = cameras;

  // True initial state at the first reading, with a small initial uncertainty.
  const GroundTruthSample& g0 = session.ground_truth.front();
  Eigen::VectorXd imu(16);
  // Sixteen values: quaternion 4, then position, velocity, gyro bias and accelerometer bias with 3
  // each.
  imu << g0.q_GtoI, g0.p_IinG, g0.v_IinG, g0.bias_gyro, g0.bias_accel;
  state->imu->set_estimate(imu);
  state->imu->set_first_estimate(imu);
  state->timestamp = g0.timestamp;
  Eigen::VectorXd sigma(15);
  // Fifteen values against sixteen in the state, because the orientation error has three degrees
  // of freedom. The order matches the state vector. These are standard deviations, squared below:
  // 1e-3 becomes a variance of 1e-6.
  sigma << 1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-2, 1e-2, 1e-2, 1e-3, 1e-3, 1e-3, 2e-2, 2e-2, 2e-2;
  StateHelper::set_initial_covariance(state, sigma.array().square().matrix().asDiagonal(),
                                      {state->imu});

  NoiseManager noise;
  noise.gyro_noise = session.calibration.imu_noise.gyro_noise;
  noise.gyro_bias_walk = session.calibration.imu_noise.gyro_bias_walk;
  noise.accel_noise = session.calibration.imu_noise.accel_noise;
  noise.accel_bias_walk = session.calibration.imu_noise.accel_bias_walk;
  Propagator propagator(noise, session.calibration.gravity);

  TrackKLT tracker(cameras);
  // The tracker writes its tracks into this database and the loop below selects, consumes and
  // prunes them there.
  auto database = tracker.get_feature_database();
  UpdaterOptions update_options;
  update_options.sigma_pixel = 1.0;
  UpdaterMSCKF updater(update_options, FeatureInitializerOptions{});

  RunResult result;
  double squared_sum = 0.0;
  std::size_t evaluated = 0;
  std::size_t next_imu = 0;
  Eigen::Vector3d last_true = g0.p_IinG;
  for (const auto& frame : session.frames) {
    const double t = frame.data.timestamp;
    if (t - g0.timestamp > seconds) break;
    // A frame at or before the state's time leaves no interval to propagate over, so one stamped
    // exactly at the initial time is skipped.
    if (t <= state->timestamp) continue;
    // Readings up to and including the first one past the frame.
    while (next_imu < session.imu.size()) {
      const auto& reading = session.imu[next_imu].data;
      propagator.add_imu(reading, state->clones.empty() ? -1.0 : state->clones.begin()->first);
      ++next_imu;
      // The check follows the feed so that the readings bracket the frame: with t = 0.102 and
      // readings at 0.100 and 0.105, both go in. The next frame resumes after 0.105, so no reading
      // is fed twice.
      if (reading.timestamp > t) break;
    }

    // Tracking comes before the selection below; otherwise tracks still alive in this frame would
    // look ended and be consumed early.
    tracker.feed_feature(frame.data, 400);
    EXPECT_TRUE(propagator.propagate_and_clone(state, t));

    if (state->clones.size() >= 5) {
      // Tracks that ended, and, once the window is full, tracks seen by the clone about to go.
      std::vector<std::shared_ptr<Feature>> selected =
          database->features_not_containing_newer(t, false, true);
      // The window briefly exceeds max_clones, 12 against 11, between cloning and marginalization.
      // This is the last chance to use measurements tied to the oldest pose.
      if (static_cast<int>(state->clones.size()) > options.max_clones) {
        std::set<std::size_t> ids;
        for (const auto& f : selected)
          ids.insert(f->id);
        for (const auto& f :
             database->features_containing(state->clones.begin()->first, false, true)) {
          // A track that has ended may also have been seen by the oldest clone. Using it twice
          // would count the same measurements as independent information.
          if (ids.insert(f->id).second) selected.push_back(f);
        }
      }
      // Longest tracks first, at most the filter's per-update limit.
      const auto count = [](const Feature& f) {
        // Sums over all entries, so a track with 6 times in each of two cameras counts 12.
        std::size_t n = 0;
        for (const auto& entry : f.measurement_times)
          n += entry.second.size();
        return n;
      };
      std::stable_sort(selected.begin(), selected.end(),
                       [&](const auto& a, const auto& b) { return count(*a) > count(*b); });
      if (selected.size() > static_cast<std::size_t>(options.max_msckf_per_update)) {
        for (std::size_t i = options.max_msckf_per_update; i < selected.size(); ++i) {
          // The flag must be set before the resize, which drops these pointers from the selection.
          selected[i]->discard = true;  // consumed without being used, as the filter does
        }
        selected.resize(options.max_msckf_per_update);
      }
      updater.update(state, selected);
      database->cleanup();
      // Counts passes through this block, even one whose selection was empty.
      ++result.updates;
      result.features_used += selected.size();
    }

    if (static_cast<int>(state->clones.size()) > options.max_clones) {
      // Saved first, because after marginalization begin() no longer refers to this clone. The
      // update has to come earlier, as it still needs that pose.
      const double oldest = state->clones.begin()->first;
      StateHelper::marginalize_old_clone(state);
      database->cleanup_measurements(oldest);
    }

    const GroundTruthSample truth = truth_at(session.ground_truth, t);
    const double error = (state->imu->pos() - truth.p_IinG).norm();
    result.max_position_error = std::max(result.max_position_error, error);
    result.final_position_error = error;
    squared_sum += error * error;
    ++evaluated;
    // Summed from the true positions at evaluated frames, so estimation errors cannot lengthen it.
    result.path_length += (truth.p_IinG - last_true).norm();
    last_true = truth.p_IinG;
    // The relative rotation between truth and estimate; the norm of its logarithm is the full
    // angle, yaw included. For example, 0.01 rad gives about 0.57 degrees.
    const Eigen::Matrix3d dR = quat_to_rotation(truth.q_GtoI) * state->imu->rotation().transpose();
    result.final_angle_error_deg = so3_log(dR).norm() * 180.0 / M_PI;
  }
  // The floor of 1 yields zero instead of NaN when no frame was evaluated.
  result.rms_position_error = std::sqrt(squared_sum / std::max<std::size_t>(1, evaluated));
  return result;
}

TEST(MsckfOnRecordedMotion, FollowsV102For30Seconds) {
  ZORVEX_REQUIRE_V1_02();
  const double seconds = 30.0;
  const zorvex_sim::Scene scene = zorvex_sim::recorded_scene(
      zorvex_tools::testing::v1_02_path(), 0.0, zorvex_sim::PoseFileFormat::kAuto, seconds + 2.0);
  zorvex_sim::SimulationOptions options;
  options.seed = 3;
  // One second longer than the filter runs, so the last frames still have an IMU reading past
  // them.
  options.duration = seconds + 1.0;
  const Session session = zorvex_sim::simulate_session(scene, options);
  ASSERT_FALSE(session.frames.empty());

  const RunResult r = run_filter(session, seconds);
  std::printf(
      "V1_02 %.0f s (%.1f m of path): position error final %.3f m, rms %.3f m, max %.3f m; "
      "orientation error final %.2f deg; %zu updates using %zu tracks\n",
      seconds, r.path_length, r.final_position_error, r.rms_position_error, r.max_position_error,
      r.final_angle_error_deg, r.updates, r.features_used);
  EXPECT_GT(r.path_length, 10.0);
  // Evaluates to ten times the updates, so the average must exceed ten tracks per update: 500
  // updates need more than 5000. With no updates, 0 > 0 fails too.
  EXPECT_GT(r.features_used, 100 * r.updates / 10);
  // Centimetre-level tracking is expected over the ~27 m path; a filter that diverges, or one
  // that quietly stops using the camera, leaves this bound within seconds.
  EXPECT_LT(r.max_position_error, 0.2);
  EXPECT_LT(r.final_angle_error_deg, 1.0);
}

}  // namespace
