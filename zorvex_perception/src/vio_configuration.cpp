#include "zorvex_perception/vio_configuration.hpp"

#include <cmath>
#include <limits>
#include <memory>

#include <Eigen/Core>

#include "zorvex_vio/feat/cam_radtan.hpp"
#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_perception {
namespace {

/// Pinhole model of a rectified image: (fx, fy, cx, cy) from the projection matrix, no
/// distortion.
std::shared_ptr<zorvex_vio::CamBase> rectified_camera(const sensor_msgs::msg::CameraInfo& info) {
  auto camera = std::make_shared<zorvex_vio::CamRadtan>(static_cast<int>(info.width),
                                                        static_cast<int>(info.height));
  Eigen::Matrix<double, 8, 1> values;
  values << info.p[0], info.p[5], info.p[2], info.p[6], 0.0, 0.0, 0.0, 0.0;
  camera->set_calibration(values);
  return camera;
}

void set_state_options(zorvex_vio::StateOptions& s) {
  s.use_first_estimates = true;
  s.integration_scheme = 1;  // fourth-order Runge-Kutta
  s.estimate_camera_extrinsics = false;
  s.estimate_camera_intrinsics = false;
  s.estimate_time_offset = false;
  // When refined online, the camera poses start from the calibration's placement and the board
  // table's IMU mounting, which a unit may miss by about a degree and a few millimetres; the
  // camera clock may be off by several milliseconds.
  s.camera_rotation_sigma = M_PI / 180.0;  // rad
  s.camera_position_sigma = 0.005;         // m
  s.time_offset_sigma = 0.01;              // s
  // The factory's stereo calibration places the two rectified cameras relative to each other
  // to a small fraction of that: they share their rectified axes, and their baseline (which
  // sets the scale) is measured to well under a millimetre. Refining them independently let
  // noisy tracks pull the baseline by millimetres and the odometry's scale by percents.
  s.camera_relative_rotation_sigma = 0.001;   // rad
  s.camera_relative_position_sigma = 0.0005;  // m
  s.estimate_imu_intrinsics = false;
  s.estimate_gravity_sensitivity = false;
  s.imu_intrinsic_model = 0;
  s.max_clones = 11;
  s.max_slam_landmarks = 32;
  s.max_slam_per_update = 32;
  s.max_msckf_per_update = 64;
  s.camera_count = 2;
  s.msckf_feature_representation = zorvex_vio::FeatureRepresentation::AnchoredSpherical;
  s.slam_feature_representation = zorvex_vio::FeatureRepresentation::AnchoredSpherical;
}

void set_init_options(zorvex_vio::InertialInitializerOptions& o) {
  o.window_length = 2.0;
  o.imu_excitation_threshold = 1.0;
  o.disparity_threshold = 10.0;
  o.max_feature_count = 32;
  o.use_dynamic_initializer = true;
  o.solver_max_iterations = 50;
  o.solver_threads = 6;
  o.solver_max_seconds = 0.05;
  o.dynamic_pose_count = 6;
  o.dynamic_min_rotation_deg = 5.0;
  o.inflate_orientation = 10.0;
  o.inflate_velocity = 100.0;
  o.inflate_gyro_bias = 10.0;
  o.inflate_accel_bias = 100.0;
  o.covariance_min_reciprocal_condition = 1e-15;
  o.gyro_bias_guess.setZero();
  o.accel_bias_guess.setZero();
  o.gyro_noise = 0.001;
  o.gyro_bias_walk = 5e-5;
  o.accel_noise = 0.01;
  o.accel_bias_walk = 0.002;
  o.pixel_sigma = 1.5;
  o.gravity_magnitude = 9.795;
  o.camera_count = 2;
  o.camera_imu_time_offset = 0.0;
}

void set_noises(zorvex_vio::NoiseManager& n) {
  // Continuous-time densities: rad/s/sqrt(Hz), rad/s^2/sqrt(Hz), m/s^2/sqrt(Hz), m/s^3/sqrt(Hz).
  n.gyro_noise = 0.001;
  n.gyro_noise_sq = 1e-6;
  n.gyro_bias_walk = 5e-5;
  n.gyro_bias_walk_sq = 2.5e-9;
  n.accel_noise = 0.01;
  n.accel_noise_sq = 1e-4;
  n.accel_bias_walk = 0.002;
  n.accel_bias_walk_sq = 4e-6;
}

void set_updater(zorvex_vio::UpdaterOptions& u) {
  u.chi_squared_multiplier = 1.0;
  u.sigma_pixel = 1.5;  // pixels
  u.sigma_pixel_squared = 2.25;
}

void set_featinit(zorvex_vio::FeatureInitializerOptions& f) {
  f.depth_only = false;
  f.refine = true;
  f.max_iterations = 5;
  f.initial_lambda = 0.001;
  f.max_lambda = 1e10;
  f.min_step_norm = 1e-6;
  f.min_relative_cost_decrease = 1e-6;
  f.lambda_multiplier = 10.0;
  f.min_depth = 0.1;  // metres
  f.max_depth = std::numeric_limits<double>::infinity();
  f.max_distance_to_baseline = 200.0;
  f.max_condition_number = 20000.0;
}

}  // namespace

zorvex_vio::VioManagerOptions make_vio_options(const sensor_msgs::msg::CameraInfo& left,
                                               const sensor_msgs::msg::CameraInfo& right,
                                               const BoardProfile& profile,
                                               const RectifiedCameraPlacement& placement,
                                               const OnlineCalibration& online,
                                               bool use_tracker_ids) {
  zorvex_vio::VioManagerOptions o;
  set_state_options(o.state_options);
  set_init_options(o.init_options);
  o.slam_delay = 0.0;
  o.use_zero_velocity_update = true;
  o.zupt_max_velocity = 0.1;
  o.zupt_noise_multiplier = 10.0;
  o.zupt_max_disparity = 1.0;
  o.zupt_only_at_beginning = false;
  set_noises(o.imu_noises);
  set_updater(o.msckf_options);
  set_updater(o.slam_options);
  set_updater(o.zupt_options);
  o.gravity_magnitude = 9.795;
  o.camera_imu_time_offset = 0.0;
  set_featinit(o.featinit_options);

  o.state_options.estimate_camera_extrinsics = online.camera_extrinsics;
  o.state_options.estimate_time_offset = online.time_offset;

  // R_BI: IMU axes in the camera base frame (body axes); R_CtoB: rectified optical axes in it.
  const auto& r = profile.imu_rotation;
  Eigen::Matrix3d R_BI;
  R_BI << r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8];
  const Eigen::Vector3d t_BI(profile.imu_translation[0], profile.imu_translation[1],
                             profile.imu_translation[2]);
  const Eigen::Matrix3d R_ItoC = placement.R_CtoB.transpose() * R_BI;
  const Eigen::Vector4d q_ItoC = zorvex_vio::rotation_to_quat(R_ItoC);
  auto extrinsic = [&](int cam) {
    const Eigen::Vector3d p_IinC = placement.R_CtoB.transpose() * (t_BI - placement.p_CinB[cam]);
    Eigen::Matrix<double, 7, 1> e;
    e << q_ItoC, p_IinC;
    return e;
  };
  o.camera_models.clear();
  o.camera_extrinsics.clear();
  o.camera_models[0] = rectified_camera(left);
  o.camera_models[1] = rectified_camera(right);
  o.camera_extrinsics[0] = extrinsic(0);
  o.camera_extrinsics[1] = extrinsic(1);
  o.init_options.camera_models = o.camera_models;
  o.init_options.camera_extrinsics = o.camera_extrinsics;
  o.use_tracker_ids = use_tracker_ids;
  return o;
}

ImuSampleVariances imu_sample_variances(const zorvex_vio::NoiseManager& noises, double rate_hz) {
  ImuSampleVariances v;
  v.gyro = noises.gyro_noise * noises.gyro_noise * rate_hz;
  v.accel = noises.accel_noise * noises.accel_noise * rate_hz;
  return v;
}

}  // namespace zorvex_perception
