// The dynamic initializer on a small synthetic stereo session: what a successful attempt
// recovers against the truth, and the reason each kind of unusable window is refused for.

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../propagation/sinusoid_trajectory.hpp"
#include "zorvex_vio/feat/cam_radtan.hpp"
#include "zorvex_vio/feat/feature_database.hpp"
#include "zorvex_vio/init/dynamic_initializer.hpp"
#include "zorvex_vio/state/imu.hpp"
#include "zorvex_vio/state/landmark.hpp"
#include "zorvex_vio/state/pose_jpl.hpp"
#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {
namespace {

using testing_support::SinusoidTrajectory;
using testing_support::TruthSample;

// Picks the motion that Session::truth returns. The IMU readings and the tracks both derive from
// it, so the two stay consistent with each other.
enum class Motion {
  kHandheld,  ///< the sinusoid trajectory: walking pace, turning
  kStill,     ///< standing at the trajectory's pose at 11 s
};

/// A stereo rig (optical cameras looking along the IMU's +x, 11 cm baseline, no distortion) on
/// `motion`, with noiseless IMU readings at 200 Hz from `imu_start` to 12.05 s and tracks at
/// 20 Hz on [10, 12] s of points 3 to 7 m in front of camera 0 at 10, 10.5, ..., 12 s: one
/// full 2 s window.
struct Session {
  struct Setup {
    Motion motion = Motion::kHandheld;
    double imu_start = 9.5;
  };

  explicit Session(const Setup& s) : setup(s) {
    options.solver_max_seconds = 10.0;  // sanitizer builds are slow; this is no speed test
    // Focal lengths, principal point, then four zero distortion terms. add_tracks projects with
    // the same numbers written out, so a change here has to be made there too.
    Eigen::MatrixXd calibration(8, 1);
    calibration << 452.3, 452.3, 376.0, 240.0, 0.0, 0.0, 0.0, 0.0;
    Eigen::Matrix3d imu_to_optical;
    // Camera x is IMU -y, camera y is IMU -z and depth is IMU +x: a point at (5, 1, 0) in the IMU
    // axes turns into (-1, 0, 5).
    imu_to_optical << 0, -1, 0, 0, 0, -1, 1, 0, 0;
    for (std::size_t cam = 0; cam < 2; ++cam) {
      auto model = std::make_shared<CamRadtan>(752, 480);
      model->set_calibration(calibration);
      options.camera_models[cam] = model;
      R_ItoC[cam] = imu_to_optical;
      // This is the IMU's position seen from the camera, not the reverse. Solving for the camera
      // gives -R^T p, which is (0.02, 0.055, 0.01) m in the IMU frame for camera 0 and y = -0.055
      // for camera 1.
      p_IinC[cam] = Eigen::Vector3d(cam == 0 ? 0.055 : -0.055, 0.01, -0.02);
      Eigen::VectorXd extrinsics(7);
      extrinsics << rotation_to_quat(R_ItoC[cam]), p_IinC[cam];
      options.camera_extrinsics[cam] = extrinsics;
    }
    // Times come from the index, so rounding does not build up, and the 1e-9 keeps the end sample.
    // From 9.5 s, k runs from 0 to 510; the readings outlast the last frame at 12 s by 0.05 s.
    for (int k = 0; setup.imu_start + 0.005 * k <= 12.05 + 1e-9; ++k) {
      const TruthSample t = truth(setup.imu_start + 0.005 * k);
      ImuData d;
      d.timestamp = t.time;
      d.gyro = t.w_IinI;
      // An accelerometer measures acceleration minus gravity, so a resting IMU reads +g along the
      // global vertical, turned into its own axes.
      d.accel = t.R_GtoI * (t.a_IinG + Eigen::Vector3d(0.0, 0.0, options.gravity_magnitude));
      history->push_back(d);
    }
  }

  TruthSample truth(double t) const {
    if (setup.motion == Motion::kHandheld) return trajectory.at(t);
    // The pose is frozen, so its derivatives have to be zeroed as well; otherwise the IMU readings
    // would report a motion that the tracks do not show.
    TruthSample s = trajectory.at(11.0);
    s.time = t;
    s.v_IinG.setZero();
    s.a_IinG.setZero();
    s.w_IinI.setZero();
    return s;
  }

  /// Creates the points and feeds every observation of them into the database.
  void add_tracks() {
    std::mt19937 rng(7);
    // Pixel ranges keep 100 px from the left and right borders and 80 px from the top and bottom,
    // so a point starts well inside camera 0's image.
    std::uniform_real_distribution<double> u(100.0, 652.0), v(80.0, 400.0), depth(3.0, 7.0);
    // Spreading the births over the window gives the later frames points in view even after the
    // rig has turned away from the first ones. Five births of 15 make 75 points.
    for (double birth : {10.0, 10.5, 11.0, 11.5, 12.0}) {
      const TruthSample s = truth(birth);
      for (int i = 0; i < 15; ++i) {
        const double z = depth(rng);
        // Back-projects a pixel at depth z: u = 466.46 at z = 5 gives x = 90.46 / 452.3 * 5 = 1 m.
        // The next two steps undo point_in_camera, going from camera to IMU to global.
        const Eigen::Vector3d p_FinC((u(rng) - 376.0) / 452.3 * z, (v(rng) - 240.0) / 452.3 * z, z);
        const Eigen::Vector3d p_FinI = R_ItoC.at(0).transpose() * (p_FinC - p_IinC.at(0));
        points.push_back(s.R_GtoI.transpose() * p_FinI + s.p_IinG);
      }
    }
    for (std::size_t id = 0; id < points.size(); ++id) {
      for (int k = 0; k <= 40; ++k) {
        const double t = 10.0 + 0.05 * k;
        for (std::size_t cam = 0; cam < 2; ++cam) {
          const Eigen::Vector3d p_C = point_in_camera(id, cam, t);
          // Has to come before the division by depth: a point behind the camera could otherwise
          // project to a valid-looking pixel.
          if (p_C.z() < 0.2) continue;
          const Eigen::Vector2d xy = p_C.head<2>() / p_C.z();
          const Eigen::Vector2d uv(452.3 * xy.x() + 376.0, 452.3 * xy.y() + 240.0);
          // Each camera is tested on its own, so near a border a point may be seen by only one of
          // the two at a given time.
          if (uv.x() < 0.0 || uv.y() < 0.0 || uv.x() > 752.0 || uv.y() > 480.0) continue;
          database->update_feature(id + 1, t, cam, static_cast<float>(uv.x()),
                                   static_cast<float>(uv.y()), static_cast<float>(xy.x()),
                                   static_cast<float>(xy.y()));
        }
      }
    }
  }

  // Takes the index into `points`, not the feature id, and needs that point to exist already.
  Eigen::Vector3d point_in_camera(std::size_t id, std::size_t cam, double t) const {
    const TruthSample s = truth(t);
    return R_ItoC.at(cam) * (s.R_GtoI * (points[id] - s.p_IinG)) + p_IinC.at(cam);
  }

  // Passes no IMU state, so a successful attempt has to supply its own in result.imu. The refusal
  // test builds its initializer itself in order to pass one.
  Status initialize(DynamicInitializer::Result& result) {
    DynamicInitializer initializer(options, database, history);
    return initializer.initialize(nullptr, result);
  }

  Setup setup;
  SinusoidTrajectory trajectory;
  InertialInitializerOptions options;
  // The simulation's own copy of the extrinsics: changing `options` after construction alters what
  // the initializer is told, not how the points are projected.
  std::map<std::size_t, Eigen::Matrix3d> R_ItoC;
  std::map<std::size_t, Eigen::Vector3d> p_IinC;
  std::vector<Eigen::Vector3d> points;  // global positions; feature id = index + 1
  std::shared_ptr<FeatureDatabase> database = std::make_shared<FeatureDatabase>();
  std::shared_ptr<std::vector<ImuData>> history = std::make_shared<std::vector<ImuData>>();
};

TEST(DynamicInitializer, RecoversTheNewestStateAndTheWindowFromAMovingRig) {
  Session session({});
  session.add_tracks();
  DynamicInitializer::Result result;
  const Status status = session.initialize(result);
  ASSERT_TRUE(status.ok()) << status.to_string();

  // Written with the same arithmetic as the frame times in add_tracks, so the exact comparisons of
  // timestamps below hold without a tolerance.
  const double newest = 10.0 + 0.05 * 40;
  EXPECT_EQ(result.timestamp, newest);
  ASSERT_TRUE(result.imu);
  ASSERT_EQ(result.order.size(), 1u);
  EXPECT_EQ(result.order[0], result.imu);

  // Gravity and velocity in the IMU frame do not depend on the unobservable yaw.
  const TruthSample truth = session.truth(newest);
  const Eigen::Matrix3d R_GtoI = result.imu->rotation();
  // Column 2 of R_GtoI is the global vertical in IMU axes, which a yaw about that vertical leaves
  // unchanged. The min keeps acos from returning NaN when rounding lifts the dot product just
  // above 1.
  const double tilt_deg =
      std::acos(std::min(1.0, (R_GtoI.col(2)).dot(truth.R_GtoI.col(2)))) * 180.0 / M_PI;
  EXPECT_LT(tilt_deg, 0.2);
  EXPECT_LT((R_GtoI * result.imu->vel() - truth.R_GtoI * truth.v_IinG).norm(), 0.02);
  EXPECT_EQ(result.imu->pos(), Eigen::Vector3d::Zero()) << "the filter starts at the origin";
  EXPECT_EQ(result.imu->estimate(), result.imu->first_estimate());

  ASSERT_EQ(result.covariance.rows(), 15);
  ASSERT_EQ(result.covariance.cols(), 15);
  EXPECT_EQ(result.covariance, result.covariance.transpose());
  EXPECT_GT(result.covariance.diagonal().minCoeff(), 0.0);

  // The clones cover the window, newest included; landmarks sit where the truth puts them relative
  // to the newest pose (a yaw and a shift apart, so distances agree).
  ASSERT_GE(result.clones.size(), static_cast<std::size_t>(session.options.dynamic_pose_count));
  EXPECT_EQ(result.clones.rbegin()->first, newest);
  // The oldest clone may lie at most one 20 Hz frame after the window's start at 10 s.
  EXPECT_LE(result.clones.begin()->first, 10.05);
  ASSERT_GE(result.landmarks.size(), 8u);
  const Eigen::Vector3d p_newest = result.clones.rbegin()->second->pos();
  for (const auto& [id, landmark] : result.landmarks) {
    ASSERT_EQ(landmark->feature_id, id);
    // Measured from the IMU's true position, matching the clone's position. The tolerance is
    // relative: 2 % of 5 m allows 0.1 m.
    const double expected = (session.points[id - 1] - truth.p_IinG).norm();
    EXPECT_NEAR((landmark->get_xyz(false) - p_newest).norm(), expected, 0.02 * expected) << id;
  }
}

TEST(DynamicInitializer, SaysWhyAWindowCannotInitialize) {
  using Adjust = std::function<void(Session&)>;
  struct Case {
    const char* name;
    Session::Setup setup;
    // Runs after the tracks are added and before the initializer is built, so it may edit the
    // options or replace the database.
    Adjust adjust;
    StatusCode code;
    const char* detail;  // part of the detail
  };
  const Adjust none = [](Session&) {};
  Session::Setup still;
  still.motion = Motion::kStill;
  // Every (feature, time) becomes a feature of its own: stereo pairs, but no tracks.
  const Adjust split_tracks = [](Session& s) {
    auto split = std::make_shared<FeatureDatabase>();
    std::size_t next_id = 1;
    for (const auto& entry : s.database->get_internal_data()) {
      const Feature& f = *entry.second;
      // New ids are keyed by time within one old feature, so both cameras' views at one instant
      // share an id. A point seen in stereo at 10.00 and 10.05 s becomes two features of two
      // measurements each. Exact double keys work because both cameras were fed the same time
      // value.
      std::map<double, std::size_t> id_at;
      for (const auto& [cam, times] : f.measurement_times) {
        for (std::size_t k = 0; k < times.size(); ++k) {
          if (id_at.count(times[k]) == 0) id_at[times[k]] = next_id++;
          const Eigen::Vector2f uv = f.measurements_raw.at(cam)[k];
          const Eigen::Vector2f xy = f.measurements_norm.at(cam)[k];
          split->update_feature(id_at[times[k]], times[k], static_cast<std::size_t>(cam), uv.x(),
                                uv.y(), xy.x(), xy.y());
        }
      }
    }
    s.database = split;
  };
  Session::Setup late_imu;
  // Falls between the first frame at 10 s and the second at 10.05 s, so the window's first frame
  // has no IMU data before it.
  late_imu.imu_start = 10.02;
  // Limits are set far beyond what the session offers: 750 features needed against 75 points, 100
  // camera times against 41 frames, and a 13 s window against a newest time of 12 s. An empty
  // setup means the handheld motion with IMU data from 9.5 s.
  const Case cases[] = {
      {"bias prior of zero weight",
       {},
       [](Session& s) { s.options.accel_bias_prior_sigma = 0.0; },
       StatusCode::kInvalidInput,
       "accel_bias_prior_sigma"},
      {"no tracks",
       {},
       [](Session& s) { s.database = std::make_shared<FeatureDatabase>(); },
       StatusCode::kNotReady,
       "no feature measurements"},
      {"less than a window after the clock's start",
       {},
       [](Session& s) { s.options.window_length = 13.0; },
       StatusCode::kNotReady,
       "less than a window"},
      {"too few tracked features",
       {},
       [](Session& s) { s.options.max_feature_count = 1000; },
       StatusCode::kNotReady,
       "features tracked in the window, need 750.0"},
      {"IMU data starting inside the window", late_imu, none, StatusCode::kNotReady,
       "IMU samples start at 10.020 s"},
      {"more camera times wanted than frames",
       {},
       [](Session& s) { s.options.dynamic_pose_count = 100; },
       StatusCode::kNotReady,
       "(need 100)"},
      {"every point seen at one time only",
       {},
       split_tracks,
       StatusCode::kNotReady,
       "0 features seen at two or more"},
      {"camera without calibration",
       {},
       [](Session& s) { s.options.camera_models.erase(1); },
       StatusCode::kInvalidInput,
       "camera 1"},
      {"standing still", still, none, StatusCode::kRefused, "integrates 0.00 deg"},
      {"too little rotation for the threshold",
       {},
       [](Session& s) { s.options.dynamic_min_rotation_deg = 1000.0; },
       StatusCode::kRefused,
       "need 1000.00 deg"},
      {"batch solver stopped by its iteration limit",
       {},
       [](Session& s) { s.options.solver_max_iterations = 1; },
       StatusCode::kNumericalFailure,
       "without converging"},
  };
  for (const Case& c : cases) {
    // A fresh session for each case keeps one adjustment from reaching the next.
    Session session(c.setup);
    session.add_tracks();
    c.adjust(session);
    DynamicInitializer::Result result;
    auto imu = std::make_shared<IMU>();
    // Stored as a matrix of its own, so a write to the IMU state during the attempt would show up
    // in the comparison afterwards.
    const Eigen::MatrixXd imu_before = imu->estimate();
    DynamicInitializer initializer(session.options, session.database, session.history);
    const Status status = initializer.initialize(imu, result);
    EXPECT_EQ(status.code(), c.code) << c.name << ": " << status.to_string();
    EXPECT_NE(status.detail().find(c.detail), std::string::npos)
        << c.name << ": " << status.to_string();
    // A refusal leaves the outputs alone.
    EXPECT_EQ(imu->estimate(), imu_before) << c.name;
    // Stays null even though an IMU state was passed in: the result may refer to it only after
    // success.
    EXPECT_FALSE(result.imu) << c.name;
    EXPECT_TRUE(result.clones.empty() && result.landmarks.empty()) << c.name;
  }
}

}  // namespace
}  // namespace zorvex_vio
