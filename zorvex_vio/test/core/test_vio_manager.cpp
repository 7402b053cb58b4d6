// The VIO manager: construction from options, the feed operations as the estimator's door to
// outside data, and initialization and filter steps on a small still stereo scene.

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "zorvex_vio/core/perception_node_settings.hpp"
#include "zorvex_vio/core/vio_manager.hpp"
#include "zorvex_vio/feat/cam_radtan.hpp"
#include "zorvex_vio/feat/feature_database.hpp"
#include "zorvex_vio/propagation/propagator.hpp"
#include "zorvex_vio/state/quat_ops.hpp"
#include "zorvex_vio/state/state.hpp"

namespace zorvex_vio {
namespace {

// Length in m/s² of the accelerometer reading that StillScene::imu gives at rest. The pose tests
// below expect the filter to stay within 1 cm of the origin on these readings.
constexpr double kGravity = 9.795;
constexpr double kFx = 450.0;
// Equals the distance between the two p_IinC positions, 0.05 - (-0.05) = 0.1 m. StillScene::frame
// computes disparities from this constant while the filter gets the extrinsics, so the two must
// change together.
constexpr double kBaseline = 0.1;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

/// IMU axes (x forward, y left, z up) to optical axes (x right, y down, z forward).
Eigen::Matrix3d R_ItoC() {
  // Each row gives one optical axis in IMU axes: x_c = -y, y_c = -z, z_c = x. A point 2 m ahead of
  // the IMU therefore has depth 2.
  Eigen::Matrix3d R;
  R << 0, -1, 0, 0, 0, -1, 1, 0, 0;
  return R;
}

// Position of the IMU origin as seen from the camera, not of the camera in the IMU frame. The left
// camera sits 5 cm to the left of the IMU, so the IMU lies at +0.05 on that camera's x axis, which
// points right.
Eigen::Vector3d p_IinC(int cam) {
  return Eigen::Vector3d(cam == 0 ? 0.05 : -0.05, 0.0, 0.0);
}

/// Stereo rig (camera 0 left, 1 right) with the node's estimator settings otherwise.
VioManagerOptions stereo_options() {
  VioManagerOptions options = perception_node_settings();
  Eigen::VectorXd intrinsics(8);
  // Two focal lengths, the principal point (320, 200), then four zero distortion values.
  // StillScene::frame projects as a plain pinhole with the same numbers, so distortion set here
  // would make its pixels disagree with the model.
  intrinsics << kFx, kFx, 320.0, 200.0, 0.0, 0.0, 0.0, 0.0;
  for (int cam : {0, 1}) {
    auto model = std::make_shared<CamRadtan>(640, 400);
    model->set_calibration(intrinsics);
    Eigen::Matrix<double, 7, 1> extrinsics;
    // The order is quaternion (4 values, scalar last) and then position (3 values). Tests below
    // index into it: head<4>() is the rotation, while (5) and (6) are the y and z of the position.
    extrinsics << rotation_to_quat(R_ItoC()), p_IinC(cam);
    options.add_camera(static_cast<std::size_t>(cam), model, extrinsics);
  }
  return options;
}

/// A platform standing still (tilted, at the origin) in front of a field of points: IMU
/// readings at 200 Hz and stereo frames of tracked points at 20 Hz.
struct StillScene {
  // Rotates global vectors into the IMU frame. The tilt about two axes makes gravity show up on
  // all three accelerometer axes, so an estimate that simply assumed a level platform would fail
  // the up-direction check.
  Eigen::Matrix3d R_GtoI = (Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitX()) *
                            Eigen::AngleAxisd(-0.15, Eigen::Vector3d::UnitY()))
                               .toRotationMatrix();
  std::vector<Eigen::Vector3d> points_in_I;

  StillScene() {
    for (int i = 0; i < 60; ++i) {
      // Points run from x = 2.0 m to 4.95 m ahead and from y = -1.5 m to 1.45 m sideways, and
      // their height cycles through seven steps between -0.75 and 0.75 m. The varied depth gives
      // disparities from 22.5 px (45 / 2.0) down to about 9.1 px (45 / 4.95).
      points_in_I.emplace_back(2.0 + 0.05 * i, -1.5 + 0.05 * i, (i % 7 - 3) * 0.25);
    }
  }
  ImuData imu(double t) const {
    ImuData s;
    s.timestamp = t;
    // At rest an accelerometer measures the support force, so the reading is +g along global up,
    // turned into the IMU frame. The gyro is left at its default, which the refusal messages below
    // show as zeros.
    s.accel = R_GtoI * Eigen::Vector3d(0, 0, kGravity);
    return s;
  }
  // Projects the fixed points into the left camera. Because the points are given in the IMU frame
  // and the platform stands still, frames differ only in their timestamp.
  FeatureData frame(double t) const {
    FeatureData f;
    f.timestamp = t;
    for (std::size_t i = 0; i < points_in_I.size(); ++i) {
      const Eigen::Vector3d p = R_ItoC() * points_in_I[i] + p_IinC(0);
      f.points.emplace_back(static_cast<float>(kFx * p.x() / p.z() + 320.0),
                            static_cast<float>(kFx * p.y() / p.z() + 200.0));
      // Disparity of a rectified pair is focal length times baseline over depth: 450 * 0.1 / 2.0 =
      // 22.5 px for the nearest point.
      f.disparities.push_back(static_cast<float>(kFx * kBaseline / p.z()));
      // The id follows the index in points_in_I, so a point keeps its id from frame to frame and
      // the tracker-id association can link it.
      f.ids.push_back(static_cast<std::uint32_t>(i + 1));
    }
    return f;
  }
  /// Feeds IMU readings up to each frame time, then the frame, until `t_end`.
  /// `between` runs after every frame (for injecting bad data).
  void feed(VioManager& vio, double t_end,
            const std::function<void(VioManager&, double)>& between = nullptr) const {
    // Sample times come from multiplying an integer counter, so rounding does not build up over
    // thousands of samples. The counter starts at 0 on each call, so feed a manager only once: a
    // second call would repeat old times and be refused as out of order.
    int next_imu = 0;
    // Frames start at 2.5 IMU intervals and step by 10, so each one falls midway between two
    // samples and the newest sample is 2.5 ms older than the frame. The filter thus has to handle
    // frame times that match no IMU sample.
    for (double t = 0.0125; t <= t_end; t += 0.05) {
      while (next_imu * 0.005 <= t)
        EXPECT_TRUE(vio.feed_measurement_imu(imu(next_imu++ * 0.005)));
      EXPECT_TRUE(vio.feed_measurement_feature(frame(t)));
      // An empty std::function tests false, so the nullptr default skips the hook instead of
      // throwing on the call.
      if (between) between(vio, t);
    }
  }
};

TEST(VioManagerConstruction, ReplacesImuIntrinsicsByTheIdentityOfTheModel) {
  // The six values fill a triangle column by column. For the lower triangle the diagonal sits at
  // indices 0, 3 and 5, for the upper one at 0, 2 and 5, so the identity differs between the two
  // models.
  struct Case {
    ImuIntrinsicModel model;
    Eigen::Matrix<double, 6, 1> identity;
  };
  const Case cases[] = {
      {ImuIntrinsicModel::LowerTriangularGyroRotation,
       (Eigen::Matrix<double, 6, 1>() << 1, 0, 0, 1, 0, 1).finished()},
      {ImuIntrinsicModel::UpperTriangularAccelRotation,
       (Eigen::Matrix<double, 6, 1>() << 1, 0, 1, 0, 0, 1).finished()},
  };
  for (const Case& c : cases) {
    VioManagerOptions options = stereo_options();
    options.state_options.imu_intrinsic_model = c.model;
    // All the given values differ from the identity, so the checks below pass only if the
    // constructor replaced them. Both quaternions have unit length (0.36 + 0.64 = 1), which rules
    // out a refusal for their norm.
    options.imu_gyro_matrix_params.setConstant(2.0);
    options.imu_accel_matrix_params.setConstant(3.0);
    options.imu_gravity_sensitivity.setConstant(0.1);
    options.imu_accel_rotation = Eigen::Vector4d(0.6, 0, 0, 0.8);
    options.imu_gyro_rotation = Eigen::Vector4d(0, 0.6, 0, 0.8);
    VioManager vio(options);
    const VioManagerOptions params = vio.get_params();
    EXPECT_EQ(params.imu_gyro_matrix_params, c.identity) << static_cast<int>(c.model);
    EXPECT_EQ(params.imu_accel_matrix_params, c.identity) << static_cast<int>(c.model);
    EXPECT_TRUE(params.imu_gravity_sensitivity.isZero());
    EXPECT_EQ(params.imu_accel_rotation, Eigen::Vector4d(0, 0, 0, 1));
    EXPECT_EQ(params.imu_gyro_rotation, Eigen::Vector4d(0, 0, 0, 1));
    // The parameters and the state are separate places, so the state is checked too: a replacement
    // made only in the stored options would leave the filter on the old values.
    const auto state = vio.get_state();
    EXPECT_EQ(Eigen::VectorXd(state->imu_gyro_matrix->estimate()), Eigen::VectorXd(c.identity));
    EXPECT_EQ(state->imu_gyro_rotation->quat(), Eigen::Vector4d(0, 0, 0, 1));
    EXPECT_FALSE(vio.initialized());
    // -1 marks a manager that has not started yet.
    EXPECT_EQ(vio.initialized_time(), -1.0);
  }
}

// Gravity, the IMU noise, the clock offset and the cameras reach the initializer from the
// manager's own settings, so a changed value cannot leave the initializer on another.
TEST(VioManagerConstruction, InitializerSharesGravityNoiseClockOffsetAndCameras) {
  VioManagerOptions options = stereo_options();
  options.gravity_magnitude = 9.81;
  options.imu_noises.gyro_noise = 0.004;
  options.imu_noises.gyro_bias_walk = 1e-4;
  options.imu_noises.accel_noise = 0.03;
  options.imu_noises.accel_bias_walk = 0.005;
  options.camera_imu_time_offset = 0.012;
  // Shifts the z position of camera 1 by 1 cm, so the extrinsics compared below are not simply the
  // defaults.
  options.camera_extrinsics[1](6) += 0.01;
  options.init_options.window_length = 1.5;
  // The manager is a temporary that dies at the end of this statement. Keeping the parameters by
  // value lets the checks read them afterwards.
  const VioManagerOptions kept = VioManager(options).get_params();
  // The initializer's options are derived from the manager's own parameters. The comparisons are
  // exact because values should be passed through without any arithmetic.
  const InertialInitializerOptions init = kept.initializer_options();
  EXPECT_EQ(init.window_length, 1.5);
  EXPECT_EQ(init.gravity_magnitude, 9.81);
  EXPECT_EQ(init.gyro_noise, 0.004);
  EXPECT_EQ(init.gyro_bias_walk, 1e-4);
  EXPECT_EQ(init.accel_noise, 0.03);
  EXPECT_EQ(init.accel_bias_walk, 0.005);
  EXPECT_EQ(init.camera_imu_time_offset, 0.012);
  EXPECT_EQ(init.camera_extrinsics, kept.camera_extrinsics);
  EXPECT_EQ(init.camera_models, kept.camera_models);
}

TEST(VioManagerConstruction, CopiesTheCameraCalibrationIntoTheState) {
  VioManager vio(stereo_options());
  const auto state = vio.get_state();
  ASSERT_EQ(state->camera_extrinsics.size(), 2u);
  // The rotation is compared approximately because it went through a quaternion and back, which
  // rounds. Position and focal length are plain copies and must match exactly.
  for (std::size_t cam : {0u, 1u}) {
    EXPECT_TRUE(quat_to_rotation(state->camera_extrinsics.at(cam)->quat()).isApprox(R_ItoC()));
    EXPECT_EQ(state->camera_extrinsics.at(cam)->pos(), p_IinC(static_cast<int>(cam)));
    EXPECT_EQ(state->camera_intrinsics.at(cam)->estimate()(0), kFx);
    EXPECT_EQ(state->camera_models.count(cam), 1u);
  }
}

// Every setting the filter would divide by, index with or silently read as another value is
// refused when the manager is built, and the refusal names the setting.
TEST(VioManagerConstruction, RefusesIncompleteOrBrokenSetUps) {
  // One defect per case: change breaks a valid setup in a single place, and named is the text the
  // refusal must contain, so a refusal for some other reason does not pass.
  struct Case {
    const char* name;
    std::function<void(VioManagerOptions&)> change;
    const char* named;  // in the message; nullptr: std::out_of_range (a missing camera)
  };
  const Case cases[] = {
      {"camera model missing", [](VioManagerOptions& o) { o.camera_models.erase(1); }, nullptr},
      {"extrinsics missing", [](VioManagerOptions& o) { o.camera_extrinsics.erase(1); }, nullptr},
      {"camera count above the cameras given",
       [](VioManagerOptions& o) { o.state_options.camera_count = 3; }, nullptr},
      {"empty camera model", [](VioManagerOptions& o) { o.camera_models[1] = nullptr; },
       "camera_models[1]"},
      {"uncalibrated camera model",
       [](VioManagerOptions& o) { o.camera_models[1] = std::make_shared<CamRadtan>(640, 400); },
       "camera_models[1]"},
      {"six extrinsic values",
       [](VioManagerOptions& o) { o.camera_extrinsics[0] = Eigen::VectorXd::Zero(6); },
       "camera_extrinsics[0]"},
      {"extrinsics not finite", [](VioManagerOptions& o) { o.camera_extrinsics[0](5) = kNaN; },
       "camera_extrinsics[0]"},
      {"quaternion not of unit length",
       [](VioManagerOptions& o) { o.camera_extrinsics[0].head<4>() *= 2.0; },
       "camera_extrinsics[0]"},
      {"no camera", [](VioManagerOptions& o) { o.state_options.camera_count = 0; }, "camera_count"},
      {"no clone window", [](VioManagerOptions& o) { o.state_options.max_clones = 0; },
       "max_clones"},
      {"relative camera sigma above twice the camera's",
       [](VioManagerOptions& o) {
         // Each camera position has error sigma s, so the difference of two can have at most 2s,
         // reached when the errors are exactly opposite. A relative sigma of 3s cannot come from
         // any valid joint covariance.
         o.state_options.camera_relative_position_sigma =
             3.0 * o.state_options.camera_position_sigma;
       },
       "relative camera standard deviations"},
      {"relative camera sigma not a number",
       [](VioManagerOptions& o) { o.state_options.camera_relative_rotation_sigma = kNaN; },
       "relative camera standard deviations"},
      {"integration scheme 3",
       [](VioManagerOptions& o) {
         // The cast puts a bare number into the enum and the compiler does not object, so the
         // constructor has to do the range check. The next three cases do the same for other
         // enums, one of them with a negative value.
         o.state_options.integration_scheme = static_cast<IntegrationScheme>(3);
       },
       "state_options.integration_scheme"},
      {"intrinsic model 2",
       [](VioManagerOptions& o) {
         o.state_options.imu_intrinsic_model = static_cast<ImuIntrinsicModel>(2);
       },
       "state_options.imu_intrinsic_model"},
      {"MSCKF representation 6",
       [](VioManagerOptions& o) {
         o.state_options.msckf_feature_representation = static_cast<FeatureRepresentation>(6);
       },
       "state_options.msckf_feature_representation"},
      {"SLAM representation -1",
       [](VioManagerOptions& o) {
         o.state_options.slam_feature_representation = static_cast<FeatureRepresentation>(-1);
       },
       "state_options.slam_feature_representation"},
      {"negative gravity", [](VioManagerOptions& o) { o.gravity_magnitude = -9.8; },
       "gravity_magnitude"},
      {"noise not finite", [](VioManagerOptions& o) { o.imu_noises.accel_noise = kInf; },
       "imu_noises.accel_noise"},
      {"zero gyroscope noise", [](VioManagerOptions& o) { o.imu_noises.gyro_noise = 0.0; },
       "imu_noises.gyro_noise"},
      {"negative bias walk", [](VioManagerOptions& o) { o.imu_noises.gyro_bias_walk = -1e-5; },
       "imu_noises.gyro_bias_walk"},
      {"zero zero-velocity noise", [](VioManagerOptions& o) { o.zupt_noise_multiplier = 0.0; },
       "zupt_noise_multiplier"},
      {"zero initialization window",
       [](VioManagerOptions& o) { o.init_options.window_length = 0.0; },
       "init_options.window_length"},
      {"zero initializer pixel noise",
       [](VioManagerOptions& o) { o.init_options.pixel_sigma = 0.0; }, "init_options.pixel_sigma"},
      {"zero pixel noise", [](VioManagerOptions& o) { o.msckf_options.sigma_pixel = 0.0; },
       "sigma_pixel"},
      {"bias prior not a number",
       [](VioManagerOptions& o) { o.init_options.gyro_bias_prior_sigma = kNaN; },
       "init_options.gyro_bias_prior_sigma"},
      {"zero bias prior", [](VioManagerOptions& o) { o.init_options.accel_bias_prior_sigma = 0.0; },
       "init_options.accel_bias_prior_sigma"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, camera models included, so one case's defect cannot cause the
    // refusal expected in the next.
    VioManagerOptions options = stereo_options();
    c.change(options);
    if (c.named == nullptr) {
      // The braces matter: VioManager(options) as a statement would declare a new variable called
      // options instead of constructing a manager from the existing one.
      EXPECT_THROW(VioManager{options}, std::out_of_range) << c.name;
      continue;
    }
    // EXPECT_THROW would check only the type, while here the message matters as well.
    // std::out_of_range is not a kind of std::invalid_argument, so it would escape this handler
    // and end the test with the remaining cases unchecked.
    try {
      VioManager vio(options);
      // Reached only when the constructor returns normally, that is, when the broken setup was
      // taken.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

TEST(VioManagerConstruction, TrackerIdsOrDescriptorsSelectTheAssociationAid) {
  const StillScene scene;
  FeatureData with_ids = scene.frame(0.05);
  FeatureData with_descriptors = with_ids;
  // Each of the two frames carries just one kind of aid, so a manager that accepts it must be
  // using that kind.
  with_descriptors.ids.clear();
  // Row i has its single one in column i. With 60 rows and 256 columns all descriptors are
  // orthogonal unit vectors, so each point matches only itself in the next frame.
  with_descriptors.descriptors =
      cv::Mat::eye(static_cast<int>(with_ids.points.size()), 256, CV_32F);

  VioManagerOptions options = stereo_options();
  VioManager ids(options);
  options.use_tracker_ids = false;
  VioManager descriptors(options);
  // A single sample at 0.1 s, no earlier than either frame time, is enough: without it the frames
  // would be refused as coming before any IMU data.
  for (VioManager* vio : {&ids, &descriptors})
    ASSERT_TRUE(vio->feed_measurement_imu(scene.imu(0.1)));

  // The first frame only seeds the association; the second one is recorded.
  for (double t : {0.05, 0.1}) {
    // The manager set to descriptors first gets the id-only frame and must refuse it, then takes
    // the descriptor frame with the same timestamp. This also shows that a refused frame does not
    // use up its time.
    with_ids.timestamp = with_descriptors.timestamp = t;
    EXPECT_TRUE(ids.feed_measurement_feature(with_ids));
    EXPECT_FALSE(descriptors.feed_measurement_feature(with_ids));
    EXPECT_TRUE(descriptors.feed_measurement_feature(with_descriptors));
  }
  // Before initialization the intake keeps the initializer's feature budget.
  EXPECT_EQ(ids.get_feature_database()->size(), options.init_options.max_feature_count);
  EXPECT_EQ(descriptors.get_feature_database()->size(), options.init_options.max_feature_count);
}

TEST(VioManagerIntake, BeforeInitializationImuHistoryKeepsTheWindowAndAMargin) {
  VioManager vio(stereo_options());  // window 2 s, no time offset
  const StillScene scene;
  // 2001 samples cover 0 to 10 s without a single frame, so the trimming seen below is driven by
  // the IMU intake alone.
  for (int k = 0; k <= 2000; ++k)
    ASSERT_TRUE(vio.feed_measurement_imu(scene.imu(0.005 * k)));
  // Sample at 10 s: oldest needed time 7.9 s, everything before 7.8 s is gone.
  const std::vector<ImuData> buffer = vio.get_propagator()->imu_samples();
  // The numbers come from 10 - 2 (window) - 0.1 = 7.9 s and another 0.1 s of margin, giving 7.8 s.
  // The upper bound allows one sample interval of 5 ms, so trimming too much fails as well as
  // trimming too little.
  EXPECT_GE(buffer.front().timestamp, 7.8 - 1e-9);
  EXPECT_LE(buffer.front().timestamp, 7.8 + 0.005 + 1e-9);
}

TEST(VioManagerIntake, RefusesBadMeasurementsWithoutChangingAnything) {
  const StillScene scene;
  VioManager vio(stereo_options());
  // Leaves the newest IMU sample at 0.1 s, the time that the duplicate and too-far-ahead cases
  // quote in their messages.
  for (int k = 0; k <= 20; ++k)
    ASSERT_TRUE(vio.feed_measurement_imu(scene.imu(0.005 * k)));
  ASSERT_TRUE(vio.feed_measurement_feature(scene.frame(0.05)));
  // The first frame only seeds the association, so a second one is needed to put features in the
  // database. It also sets the previous frame time to 0.07 s, quoted in the backwards case.
  ASSERT_TRUE(vio.feed_measurement_feature(scene.frame(0.07)));
  ASSERT_GT(vio.get_feature_database()->size(), 0u);

  // Each refusal carries its code and a detail that names the cause.
  struct ImuCase {
    const char* name;
    std::function<void(ImuData&)> change;
    StatusCode code;
    const char* cause;
  };
  const ImuCase imu_cases[] = {
      {"time not a number", [](ImuData& m) { m.timestamp = kNaN; }, StatusCode::kInvalidInput,
       "time nan is not finite"},
      {"time infinite", [](ImuData& m) { m.timestamp = kInf; }, StatusCode::kInvalidInput,
       "time inf is not finite"},
      {"gyro not a number", [](ImuData& m) { m.gyro.y() = kNaN; }, StatusCode::kInvalidInput,
       "gyro 0 nan 0 rad/s"},
      {"accel infinite", [](ImuData& m) { m.accel.z() = -kInf; }, StatusCode::kInvalidInput,
       "-inf m/s^2"},
      {"gyro beyond any sensor", [](ImuData& m) { m.gyro.x() = 250.0; }, StatusCode::kInvalidInput,
       "gyro 250 0 0 rad/s, at most 200"},
      {"accel huge", [](ImuData& m) { m.accel.y() = 1e30; }, StatusCode::kInvalidInput, "1e+30"},
      {"duplicate time", [](ImuData& m) { m.timestamp = 0.1; }, StatusCode::kOutOfOrder,
       "IMU sample at 0.100000 s is not after the previous sample at 0.100000 s"},
      {"time going backwards", [](ImuData& m) { m.timestamp = 0.05; }, StatusCode::kOutOfOrder,
       "at 0.050000 s is not after the previous sample"},
  };
  const std::size_t buffered = vio.get_propagator()->imu_samples().size();
  for (const ImuCase& c : imu_cases) {
    // The unchanged sample at 0.2 s would be in order and within range, so the single change is
    // the reason for each refusal.
    ImuData m = scene.imu(0.2);
    c.change(m);
    const Status status = vio.feed_measurement_imu(m);
    EXPECT_EQ(status.code(), c.code) << c.name << ": " << status.to_string();
    EXPECT_NE(status.detail().find(c.cause), std::string::npos)
        << c.name << ": " << status.detail();
    // The buffer size is checked after each case, so a sample that was stored and then reported as
    // refused would be noticed at once.
    EXPECT_EQ(vio.get_propagator()->imu_samples().size(), buffered) << c.name;
  }

  // The scene's frames hold 60 points; the intake's own reasons are passed on.
  struct FrameCase {
    const char* name;
    std::function<void(FeatureData&)> change;
    StatusCode code;
    const char* cause;
  };
  const FrameCase frame_cases[] = {
      {"time not a number", [](FeatureData& f) { f.timestamp = kNaN; }, StatusCode::kInvalidInput,
       "frame time nan is not finite"},
      {"time infinite", [](FeatureData& f) { f.timestamp = kInf; }, StatusCode::kInvalidInput,
       "frame time inf is not finite"},
      {"time going backwards", [](FeatureData& f) { f.timestamp = 0.0; }, StatusCode::kOutOfOrder,
       "frame at 0.000000 s is before the previous frame at 0.070000 s"},
      {"far ahead of the IMU data", [](FeatureData& f) { f.timestamp = 30.0; },
       StatusCode::kOutOfOrder, "more than 0.500000 s after the newest IMU sample at 0.100000 s"},
      {"disparities not matching the points", [](FeatureData& f) { f.disparities.pop_back(); },
       StatusCode::kInvalidInput, "track intake: frame has 60 points but 59 disparities"},
      {"ids not matching the points", [](FeatureData& f) { f.ids.pop_back(); },
       StatusCode::kInvalidInput, "60 points but 59 tracker ids"},
      {"no association aid", [](FeatureData& f) { f.ids.clear(); }, StatusCode::kInvalidInput,
       "60 points but 0 tracker ids"},
      {"descriptors instead of ids",
       [](FeatureData& f) {
         // The descriptor matrix takes its row count from the ids, so it has to be built before
         // they are cleared. Otherwise it would have 0 rows and test something else.
         f.descriptors = cv::Mat::zeros(static_cast<int>(f.ids.size()), 256, CV_32F);
         f.ids.clear();
       },
       StatusCode::kInvalidInput, "0 tracker ids"},
      {"unknown camera", [](FeatureData& f) { f.cam_id_left = 7; }, StatusCode::kInvalidInput,
       "no camera model for camera id 7"},
      {"too many points",
       [](FeatureData& f) {
         // Points, disparities and ids all grow to 20000, so the lengths still agree and only the
         // count can be refused.
         f.points.assign(20000, cv::Point2f(10.0f, 10.0f));
         f.disparities.assign(20000, 5.0f);
         f.ids.assign(20000, 1u);
       },
       StatusCode::kInvalidInput, "20000 points, more than"},
  };
  const std::size_t features = vio.get_feature_database()->size();
  for (const FrameCase& c : frame_cases) {
    // 0.1 s lies after the previous frame and level with the newest IMU sample, so the unchanged
    // frame would pass the time checks.
    FeatureData f = scene.frame(0.1);
    c.change(f);
    const Status status = vio.feed_measurement_feature(f);
    EXPECT_EQ(status.code(), c.code) << c.name << ": " << status.to_string();
    EXPECT_NE(status.detail().find(c.cause), std::string::npos)
        << c.name << ": " << status.detail();
    EXPECT_EQ(vio.get_feature_database()->size(), features) << c.name;
  }
}

TEST(VioManagerIntake, KeepsWorkingOnTheGoodDataAfterBadData) {
  const StillScene scene;
  VioManager clean(stereo_options());
  scene.feed(clean, 4.0);

  VioManager disturbed(stereo_options());
  // Runs after each good frame and offers seven kinds of trouble with the good stream still going
  // on. The undisturbed manager gets the same good data, which makes it the reference for the
  // comparison below.
  scene.feed(disturbed, 4.0, [&scene](VioManager& vio, double t) {
    ImuData bad_imu = scene.imu(t);
    bad_imu.accel.x() = kNaN;
    EXPECT_FALSE(vio.feed_measurement_imu(bad_imu));
    // 1 ms after the frame and still before the next good sample, which follows at 2.5 ms. The
    // time is in order, so the refusal rests on the reading of almost 1e7 m/s².
    ImuData huge = scene.imu(t + 0.001);
    huge.accel *= 1e6;
    EXPECT_FALSE(vio.feed_measurement_imu(huge));
    FeatureData crowded = scene.frame(t);
    crowded.points.assign(20000, cv::Point2f(10.0f, 10.0f));
    crowded.disparities.assign(20000, 5.0f);
    crowded.ids.assign(20000, 1u);
    EXPECT_FALSE(vio.feed_measurement_feature(crowded));
    FeatureData old = scene.frame(t - 0.05);
    EXPECT_FALSE(vio.feed_measurement_feature(old));
    FeatureData broken = scene.frame(t);
    broken.disparities.resize(3);
    EXPECT_FALSE(vio.feed_measurement_feature(broken));
    // The time is the harmful part here: if the manager remembered it, the good frames that follow
    // would count as going backwards and be refused.
    EXPECT_FALSE(vio.feed_measurement_feature(scene.frame(t + 100.0)));
  });

  ASSERT_TRUE(clean.initialized());
  ASSERT_TRUE(disturbed.initialized());
  // Start time and state time must agree exactly, since a refused measurement should not shift any
  // decision. The position is allowed only rounding differences.
  EXPECT_EQ(disturbed.initialized_time(), clean.initialized_time());
  EXPECT_EQ(disturbed.get_state()->timestamp, clean.get_state()->timestamp);
  EXPECT_NEAR((disturbed.get_state()->imu->pos() - clean.get_state()->imu->pos()).norm(), 0.0,
              1e-9);
}

TEST(VioManagerFilter, StandstillInitializesAfterAWindowAndHoldsThePose) {
  const StillScene scene;
  VioManager vio(stereo_options());
  double init_frame_time = -1.0;
  scene.feed(vio, 8.0, [&init_frame_time](VioManager& v, double t) {
    // Keeps the first frame after which the manager reports a start. The negative initial value
    // means not seen yet, and the test on it stops later frames from overwriting the result.
    if (v.initialized() && init_frame_time < 0.0) init_frame_time = t;
  });
  ASSERT_TRUE(vio.initialized());
  EXPECT_TRUE(vio.initialization_status().ok()) << vio.initialization_status().to_string();
  // The first frame whose window reaches 2.1 s initializes; the state refers to the middle of
  // the window.
  EXPECT_NEAR(init_frame_time, 2.1125, 1e-9);
  EXPECT_NEAR(vio.initialized_time(), 1.1, 0.006);
  const auto state = vio.get_state();
  // 0.0125 + 159 * 0.05 = 7.9625; the next frame would be at 8.0125 s, past the end. The state
  // therefore has to be at the last frame's time, not at the end of the feed.
  EXPECT_NEAR(state->timestamp, 7.9625, 1e-9);  // the last frame
  EXPECT_LE(static_cast<int>(state->clones.size()), state->options.max_clones);
  EXPECT_LT(state->imu->pos().norm(), 0.01);
  EXPECT_LT(state->imu->vel().norm(), 0.01);
  // The third column is global up seen in the IMU frame. Only this direction is compared, because
  // a standing platform gives no absolute heading and rotation about gravity is free.
  const Eigen::Vector3d up = state->imu->rotation().col(2);
  // Rounding can push the dot product of two unit vectors slightly above 1, where acos returns
  // NaN, so it is capped first.
  EXPECT_LT(std::acos(std::min(1.0, up.dot(scene.R_GtoI.col(2)))), 1e-3);
}

TEST(VioManagerFilter, WithoutZeroVelocityUpdatesAStandingPlatformIsNotInitialized) {
  const StillScene scene;
  VioManagerOptions options = stereo_options();
  options.use_zero_velocity_update = false;
  VioManager vio(options);
  // 5 s is far beyond the 2.1 s a standing start needs above, so the missing start is not a matter
  // of too little data. The code is therefore kRefused and not kNotReady.
  scene.feed(vio, 5.0);
  EXPECT_FALSE(vio.initialized());
  EXPECT_EQ(vio.initialization_status().code(), StatusCode::kRefused);
  EXPECT_NE(
      vio.initialization_status().detail().find("stands still but a start of motion is required"),
      std::string::npos)
      << vio.initialization_status().detail();
}

TEST(VioManagerFilter, SaysWhyItIsNotInitializedYet) {
  const StillScene scene;
  VioManager vio(stereo_options());
  // Offered at 0.05 s, although the feed below begins with a frame at 0.0125 s. Those earlier
  // frames are accepted, so this refusal must not record the frame time.
  const Status early = vio.feed_measurement_feature(scene.frame(0.05));
  EXPECT_EQ(early.code(), StatusCode::kNotReady) << early.to_string();
  EXPECT_NE(early.detail().find("before any IMU sample"), std::string::npos) << early.detail();

  // Until the frames cover the initializer's window (2 s after 0.1 s) it waits for more.
  scene.feed(vio, 1.0);
  EXPECT_FALSE(vio.initialized());
  EXPECT_EQ(vio.initialization_status().code(), StatusCode::kNotReady);
  EXPECT_NE(vio.initialization_status().detail().find("does not yet cover"), std::string::npos)
      << vio.initialization_status().detail();
}

TEST(VioManagerFilter, AFrameWithoutPointsStillMovesTheFilterToItsTime) {
  const StillScene scene;
  VioManager vio(stereo_options());
  scene.feed(vio, 3.0);
  ASSERT_TRUE(vio.initialized());
  // feed() stopped with the frame at 2.9625 s and the sample at 2.96 s. These samples run from
  // 3.005 to 3.1 s and so reach past the empty frame at 3.05 s.
  for (int k = 601; k <= 620; ++k)
    ASSERT_TRUE(vio.feed_measurement_imu(scene.imu(0.005 * k)));
  // Points, disparities and ids are all empty, so their counts agree and the frame counts as
  // valid. Without new tracks it still has to advance the state to its own time.
  FeatureData empty;
  empty.timestamp = 3.05;
  EXPECT_TRUE(vio.feed_measurement_feature(empty));
  EXPECT_EQ(vio.get_state()->timestamp, 3.05);
}

// The step profile tells where a frame's time went: a standing platform's frames go to the
// initializer, then to zero-velocity updates; without those, started from a known state, they
// run the filter step's stages. The stages never add up to more than the frame took.
TEST(VioManagerFilter, StepProfileNamesTheStagesAFrameRan) {
  const StillScene scene;
  // Checks that the stage times are parts of one frame's total. Requiring a positive total keeps a
  // profile that was not filled in from passing with 0 <= 0.
  const auto stages_fit = [](const StepProfile& p) {
    double sum = 0.0;
    for (double s : p.seconds)
      sum += s;
    return sum <= p.total && p.total > 0.0;
  };
  VioManager with_zupt(stereo_options());
  double initializing = 0.0;
  scene.feed(with_zupt, 3.0, [&](VioManager& vio, double) {
    // Adds up only frames after which the manager is still waiting, so the frame that completes
    // the start is left out.
    if (!vio.initialized())
      initializing += vio.last_step_profile().seconds[StepProfile::kInitialization];
  });
  EXPECT_GT(initializing, 0.0);
  ASSERT_TRUE(with_zupt.initialized());
  const StepProfile& still = with_zupt.last_step_profile();
  EXPECT_GT(still.seconds[StepProfile::kZeroVelocity], 0.0);
  // A zero-velocity update takes the place of propagation for a standing frame, so exactly zero is
  // expected here, not just a small time.
  EXPECT_EQ(still.seconds[StepProfile::kPropagation], 0.0);
  EXPECT_TRUE(stages_fit(still));

  VioManagerOptions options = stereo_options();
  options.use_zero_velocity_update = false;
  VioManager filter(options);
  // Zeros mean start time 0, the origin, no velocity and no biases, which matches the scene. A
  // zero quaternion would be refused for its length, so the rotation is the one part that must be
  // filled in.
  Eigen::Matrix<double, 17, 1> truth = Eigen::Matrix<double, 17, 1>::Zero();
  truth.segment<4>(1) = rotation_to_quat(scene.R_GtoI);
  ASSERT_TRUE(filter.initialize_with_gt(truth));
  scene.feed(filter, 1.0);
  // Read after 20 frames, the last at 0.9625 s. The profile covers the latest frame only, so that
  // one frame must have gone through all five stages below.
  const StepProfile& step = filter.last_step_profile();
  for (const auto stage :
       {StepProfile::kTrackIntake, StepProfile::kPropagation, StepProfile::kTrackSelection,
        StepProfile::kMsckf, StepProfile::kMarginalization}) {
    EXPECT_GT(step.seconds[stage], 0.0) << StepProfile::kNames[stage];
  }
  EXPECT_EQ(step.seconds[StepProfile::kZeroVelocity], 0.0);
  EXPECT_TRUE(stages_fit(step));
}

TEST(VioManagerFilter, InitializeWithGroundTruthSeedsTheStateOnce) {
  const StillScene scene;
  VioManager vio(stereo_options());
  for (int k = 0; k <= 100; ++k)
    ASSERT_TRUE(vio.feed_measurement_imu(scene.imu(0.005 * k)));
  ASSERT_TRUE(vio.feed_measurement_feature(scene.frame(0.4)));

  Eigen::Matrix<double, 17, 1> truth;
  // Layout of the 17 values: time at 0, quaternion at 1 to 4, position at 5 to 7, velocity at 8 to
  // 10, gyro bias at 11 to 13 and accelerometer bias at 14 to 16.
  truth << 0.45, rotation_to_quat(scene.R_GtoI), 1.0, 2.0, 3.0, Eigen::Vector3d::Zero(), 0.001,
      0.002, 0.003, 0.01, 0.02, 0.03;
  Eigen::Matrix<double, 17, 1> not_finite = truth;
  // Index 6 is the y position. The second bad vector scales only the quaternion, so its norm
  // becomes 1.5, the number quoted in the message.
  not_finite(6) = kNaN;
  Eigen::Matrix<double, 17, 1> not_unit = truth;
  not_unit.segment<4>(1) *= 1.5;
  const Status refused_not_finite = vio.initialize_with_gt(not_finite);
  EXPECT_EQ(refused_not_finite.code(), StatusCode::kInvalidInput);
  EXPECT_NE(refused_not_finite.detail().find("not finite"), std::string::npos);
  const Status refused_not_unit = vio.initialize_with_gt(not_unit);
  EXPECT_EQ(refused_not_unit.code(), StatusCode::kInvalidInput);
  EXPECT_NE(refused_not_unit.detail().find("not a unit quaternion (norm 1.500000)"),
            std::string::npos)
      << refused_not_unit.detail();
  EXPECT_FALSE(vio.initialized());

  // Succeeds after two refusals, so a refused attempt must leave the manager able to start.
  ASSERT_TRUE(vio.initialize_with_gt(truth));
  EXPECT_TRUE(vio.initialized());
  EXPECT_EQ(vio.initialized_time(), 0.45);
  const auto state = vio.get_state();
  EXPECT_EQ(state->timestamp, 0.45);
  EXPECT_EQ(state->imu->pos(), Eigen::Vector3d(1.0, 2.0, 3.0));
  EXPECT_EQ(state->imu->bias_a(), Eigen::Vector3d(0.01, 0.02, 0.03));
  // These variances are the squares of 0.017, 0.05, 0.01 and 0.02, the initial standard deviations
  // of the seeded state.
  EXPECT_NEAR(state->covariance()(0, 0), 2.89e-4, 1e-15);
  EXPECT_NEAR(state->covariance()(3, 3), 2.5e-3, 1e-15);
  EXPECT_NEAR(state->covariance()(6, 6), 1e-4, 1e-15);
  EXPECT_NEAR(state->covariance()(14, 14), 4e-4, 1e-15);
  // Measurements at or before the start are gone.
  EXPECT_EQ(vio.get_feature_database()->size(), 0u);
  EXPECT_EQ(vio.initialize_with_gt(truth).code(), StatusCode::kRefused);  // only once

  // Without clones nothing is trimmed from the propagator's history.
  const std::size_t buffered = vio.get_propagator()->imu_samples().size();
  // Before a start, a sample at 10 s would drop everything older than about 7.8 s. Here the old
  // samples up to 0.5 s stay and the count grows by exactly one.
  ASSERT_TRUE(vio.feed_measurement_imu(scene.imu(10.0)));
  EXPECT_EQ(vio.get_propagator()->imu_samples().size(), buffered + 1);
}

// The IMU thread feeds and predicts at every sample while the camera thread runs zero-velocity
// updates (with them) or MSCKF steps (without, started from the known state): the IMU side
// never depends on the filter's lock, and every prediction is finite and consistent with the
// platform standing still.
TEST(VioManagerThreads, ImuFeedAndPredictionRunBesideFilterSteps) {
  const StillScene scene;
  for (const bool zupt : {true, false}) {
    VioManagerOptions options = stereo_options();
    options.use_zero_velocity_update = zupt;
    VioManager vio(options);
    // Without zero-velocity updates a standing platform is not initialized by itself, as tested
    // above, so this run has to be seeded with the known pose.
    if (!zupt) {
      Eigen::Matrix<double, 17, 1> still = Eigen::Matrix<double, 17, 1>::Zero();
      still.segment<4>(1) = rotation_to_quat(scene.R_GtoI);
      ASSERT_TRUE(vio.initialize_with_gt(still));
    }
    // The IMU runs at most 0.1 s ahead of the frames, as from a live device.
    std::atomic<double> imu_time{-1.0};
    // The two atomics pace the threads against each other. After a frame at t the IMU may go on to
    // t + 0.1, while the next frame at t + 0.05 needs a sample no older than itself, so neither
    // side waits forever. Narrowing the 0.1 s lead below the frame spacing would lock both.
    std::atomic<double> frame_time{0.0};
    // Written only by the IMU thread and read after join(), so plain integers are enough.
    std::size_t predictions = 0, implausible = 0;
    std::thread imu_thread([&] {
      for (int k = 0; k <= 800; ++k) {
        const double t = 0.005 * k;
        while (t > frame_time.load() + 0.1)
          std::this_thread::yield();
        // EXPECT and not ASSERT: a fatal failure would return from the lambda, and the other
        // thread would then spin on a time that no longer advances.
        EXPECT_TRUE(vio.feed_measurement_imu(scene.imu(t)));
        imu_time.store(t);
        Eigen::Matrix<double, 13, 1> x;
        Eigen::Matrix<double, 12, 12> P;
        // Predictions are refused until the filter has started. Those are skipped here and not
        // counted as implausible.
        if (!vio.predict_imu_rate(t, x, P)) continue;
        ++predictions;
        // The first four values must form a unit quaternion and the next three must stay within 5
        // cm of zero, since the platform stands at the origin. The covariance must be finite and
        // symmetric.
        const bool consistent = x.allFinite() && P.allFinite() &&
                                std::abs(x.head<4>().norm() - 1.0) < 1e-9 &&
                                x.segment<3>(4).norm() < 0.05 && P.isApprox(P.transpose());
        if (!consistent) ++implausible;
      }
    });
    std::thread camera_thread([&] {
      for (double t = 0.0125; t <= 4.0; t += 0.05) {
        while (imu_time.load() < t)
          std::this_thread::yield();
        EXPECT_TRUE(vio.feed_measurement_feature(scene.frame(t)));
        frame_time.store(t);
      }
      // Lifts the limit on the IMU thread so that it can run through all its samples once no more
      // frames come.
      frame_time.store(1e9);
    });
    imu_thread.join();
    camera_thread.join();
    EXPECT_TRUE(vio.initialized()) << "zupt " << zupt;
    EXPECT_LT(vio.get_state()->imu->pos().norm(), 0.01) << "zupt " << zupt;
    // With zero-velocity updates the start comes with the frame at 2.1125 s, when the IMU is at
    // most at 2.1625 s. That leaves about 367 of the 801 samples for predictions, so 300 is a
    // floor with some slack.
    EXPECT_GT(predictions, 300u) << "zupt " << zupt;
    EXPECT_EQ(implausible, 0u) << "zupt " << zupt;
  }
}

}  // namespace
}  // namespace zorvex_vio

namespace zorvex_vio {
namespace {

// A stalled IMU stream loses the filter: it says so, refuses predictions while it starts
// again from the data that follows, and then tracks again as a new start. Readings at rest in
// the wrong unit keep it from starting at all, with the likely cause.
TEST(VioManagerHealth, StartsAgainAfterAStalledImuAndRefusesImplausibleReadings) {
  const StillScene scene;
  VioManager vio(stereo_options());
  EXPECT_EQ(vio.health().condition, EstimatorCondition::kInitializing);
  int next_imu = 0;
  bool stalled = false;
  std::vector<EstimatorCondition> seen;
  for (double t = 0.0125; t <= 9.0; t += 0.05) {
    while (next_imu * 0.005 <= t) {
      const double t_imu = next_imu++ * 0.005;
      // The counter was already advanced, so the samples from 4.0 s up to 6.0 s are dropped and
      // not delayed. The last one before the gap is at 3.995 s and the next at 6.0 s.
      if (t_imu >= 4.0 && t_imu < 6.0) continue;  // 2 s without IMU samples
      ASSERT_TRUE(vio.feed_measurement_imu(scene.imu(t_imu)));
    }
    // Frames during the stall lead the IMU by too much and are refused.
    const bool taken = vio.feed_measurement_feature(scene.frame(t)).ok();
    // Frames may lead the newest sample by 0.5 s. With that sample at 3.995 s, the frame at 4.4625
    // s is still taken and the one at 4.5125 s is not. At 6.0125 s the IMU is back and frames are
    // taken again.
    EXPECT_EQ(taken, t < 4.5 || t >= 6.0) << t;
    const EstimatorHealth health = vio.health();
    // Records a condition only when it changes, which turns the whole run into a short sequence to
    // compare.
    if (seen.empty() || seen.back() != health.condition) seen.push_back(health.condition);
    // Only the frame at 6.0125 s falls in this range, the first one after the IMU returns. The
    // stall is recognized from the gap between samples, so the loss shows up now and not during
    // the silence.
    if (t > 6.0 && t < 6.05) {
      stalled = true;
      EXPECT_EQ(health.condition, EstimatorCondition::kLost);
      EXPECT_NE(health.reason.detail().find("IMU stream stalled for 2.0"), std::string::npos)
          << health.reason.to_string();
      EXPECT_EQ(health.restarts, 1u);
      EXPECT_EQ(vio.restarts(), 1u);
      Eigen::Matrix<double, 13, 1> x;
      Eigen::Matrix<double, 12, 12> P;
      EXPECT_FALSE(vio.predict_imu_rate(t, x, P));
    }
  }
  ASSERT_TRUE(stalled);
  // There is no kInitializing between kLost and the second kTracking: the condition stays lost
  // until the new start is complete.
  const std::vector<EstimatorCondition> expected = {
      EstimatorCondition::kInitializing, EstimatorCondition::kTracking, EstimatorCondition::kLost,
      EstimatorCondition::kTracking};
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(vio.initialized());
  // The new start must rest on data from after the gap. A window of about 2.1 s beginning at 6 s
  // completes before the run ends at 9 s.
  EXPECT_GT(vio.initialized_time(), 6.0);
  EXPECT_TRUE(vio.health().imu_readings);

  // The same scene with the accelerometer in g: never starts, and says why.
  VioManager in_g(stereo_options());
  for (double t = 0.0125, next = 0.0; t <= 4.0; t += 0.05) {
    for (; next <= t; next += 0.005) {
      ImuData sample = scene.imu(next);
      // Turns the resting reading of 9.795 m/s² into about 0.9988. Such a sample is finite and
      // small, so the intake accepts it, and the wrong unit shows only when the length at rest is
      // judged.
      sample.accel /= 9.80665;
      ASSERT_TRUE(in_g.feed_measurement_imu(sample));
    }
    ASSERT_TRUE(in_g.feed_measurement_feature(scene.frame(t)));
  }
  // 4 s is enough for the same scene in m/s² to start, so the unit is what holds it back here.
  EXPECT_FALSE(in_g.initialized());
  const EstimatorHealth health = in_g.health();
  EXPECT_EQ(health.condition, EstimatorCondition::kInitializing);
  EXPECT_NE(health.imu_readings.detail().find("at rest: is it in g?"), std::string::npos)
      << health.imu_readings.to_string();
  // The unit hint is in imu_readings, while the overall reason must also call the readings
  // implausible, so a caller who looks only at the reason still learns why nothing starts.
  EXPECT_NE(health.reason.detail().find("implausible"), std::string::npos)
      << health.reason.to_string();
}

}  // namespace
}  // namespace zorvex_vio
