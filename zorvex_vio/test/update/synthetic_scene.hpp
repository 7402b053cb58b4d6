#ifndef ZORVEX_VIO_TEST_UPDATE_SYNTHETIC_SCENE_HPP
#define ZORVEX_VIO_TEST_UPDATE_SYNTHETIC_SCENE_HPP

// A small stereo scene for the update tests: an IMU moving sideways and forward while looking
// at a field of points, a window of clones taken from that motion, and observations of the
// points with optional pixel noise.
//
// Frames: global G z-up; the IMU looks along +x of G (x forward, y left, z up) and the cameras
// are optical (x right, y down, z forward), R_ItoC mapping IMU axes to camera axes. Poses are
// JPL: q_GtoI's matrix maps G into I; a clone's estimate is (q_GtoI, p_IinG).

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <Eigen/Core>

#include "zorvex_vio/feat/cam_radtan.hpp"
#include "zorvex_vio/feat/feature.hpp"
#include "zorvex_vio/state/quat_ops.hpp"
#include "zorvex_vio/state/state.hpp"
#include "zorvex_vio/state/state_helper.hpp"

namespace zorvex_vio {
namespace testing_support {

struct TruePose {
  Eigen::Matrix3d R_GtoI;
  Eigen::Vector3d p_IinG;
};

struct Scene {
  std::vector<double> times;
  std::vector<TruePose> poses;
  std::vector<Eigen::Vector3d> landmarks;
  // Camera id -> (R_ItoC, p_IinC).
  std::map<int, Eigen::Matrix3d> R_ItoC;
  std::map<int, Eigen::Vector3d> p_IinC;
  std::map<int, std::shared_ptr<CamBase>> cameras;
};

inline Eigen::Matrix3d imu_to_optical() {
  Eigen::Matrix3d R;
  R << 0, -1, 0,  //
      0, 0, -1,   //
      1, 0, 0;
  return R;
}

/// `clones` poses 0.1 s apart along a 0.6 m sideways sweep with a forward drift and small
/// rotations, a stereo pair with 11 cm baseline and mild distortion, and `landmark_count`
/// points 3 to 8 m ahead.
inline Scene make_scene(int clones, int landmark_count, std::uint32_t seed, bool distorted = true) {
  Scene scene;
  for (int k = 0; k < clones; ++k) {
    const double s = static_cast<double>(k) / std::max(1, clones - 1);
    TruePose pose;
    pose.p_IinG = Eigen::Vector3d(0.2 * s, -0.3 + 0.6 * s, 0.05 * std::sin(3.0 * s));
    const Eigen::Vector3d rotvec(0.04 * std::sin(2.0 * k), 0.03 * std::cos(1.5 * k),
                                 0.08 * s - 0.04);
    pose.R_GtoI = so3_exp(rotvec).transpose();  // R_ItoG = exp(rotvec)
    scene.times.push_back(100.0 + 0.1 * k);
    scene.poses.push_back(pose);
  }
  Eigen::MatrixXd calib(8, 1);
  if (distorted) {
    calib << 458.0, 457.0, 367.0, 248.0, -0.28, 0.074, 0.0002, 1.8e-5;
  } else {
    calib << 452.3, 452.3, 318.6, 201.3, 0.0, 0.0, 0.0, 0.0;
  }
  for (int cam = 0; cam < 2; ++cam) {
    auto model = std::make_shared<CamRadtan>(752, 480);
    model->set_calibration(calib);
    scene.cameras[cam] = model;
    scene.R_ItoC[cam] = so3_exp(Eigen::Vector3d(0.01, -0.02, 0.005 * cam)) * imu_to_optical();
    scene.p_IinC[cam] = Eigen::Vector3d(cam == 0 ? 0.055 : -0.055, 0.01, -0.02);
  }
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> depth(3.0, 8.0), lateral(-0.55, 0.55);
  for (int i = 0; i < landmark_count; ++i) {
    const double d = depth(rng);
    scene.landmarks.emplace_back(d, lateral(rng) * d, 0.7 * lateral(rng) * d);
  }
  return scene;
}

/// Camera-frame position of a global point seen by camera `cam` from pose `pose`.
inline Eigen::Vector3d point_in_camera(const Scene& scene, int cam, const TruePose& pose,
                                       const Eigen::Vector3d& p_G) {
  return scene.R_ItoC.at(cam) * (pose.R_GtoI * (p_G - pose.p_IinG)) + scene.p_IinC.at(cam);
}

/// Observations of landmark `index` by every camera at every clone where it is in front of the
/// camera and inside the image. Pixel noise is Gaussian with `sigma_px` per axis; normalized
/// coordinates come from undistorting the noisy pixel, as the track intake does.
inline std::shared_ptr<Feature> observe(const Scene& scene, std::size_t index, double sigma_px,
                                        std::mt19937& rng) {
  auto feature = std::make_shared<Feature>();
  feature->id = index + 1;
  std::normal_distribution<double> noise(0.0, sigma_px);
  for (const auto& [cam, model] : scene.cameras) {
    for (std::size_t k = 0; k < scene.poses.size(); ++k) {
      const Eigen::Vector3d p_C =
          point_in_camera(scene, cam, scene.poses[k], scene.landmarks[index]);
      if (p_C.z() < 0.2) continue;
      Eigen::Vector2d uv = model->distort_point(Eigen::Vector2d(p_C.head<2>() / p_C.z()));
      if (uv.x() < 0 || uv.y() < 0 || uv.x() > model->width() || uv.y() > model->height()) continue;
      if (sigma_px > 0.0) uv += Eigen::Vector2d(noise(rng), noise(rng));
      const Eigen::Vector2d xy = model->undistort_point(uv);
      feature->add_measurement(cam, scene.times[k], uv.cast<float>(), xy.cast<float>());
    }
  }
  return feature;
}

/// A state holding the scene's clones at their true poses (estimate and first estimate), the
/// scene's extrinsics, intrinsics and camera models, and a well-conditioned covariance.
inline std::shared_ptr<State> make_state(const Scene& scene, StateOptions options) {
  options.camera_count = static_cast<int>(scene.cameras.size());
  auto state = std::make_shared<State>(options);
  for (const auto& [cam, model] : scene.cameras) {
    const auto id = static_cast<std::size_t>(cam);
    Eigen::VectorXd pose(7);
    pose << rotation_to_quat(scene.R_ItoC.at(cam)), scene.p_IinC.at(cam);
    state->camera_extrinsics.at(id)->set_estimate(pose);
    state->camera_extrinsics.at(id)->set_first_estimate(pose);
    state->camera_intrinsics.at(id)->set_estimate(model->calibration());
    state->camera_intrinsics.at(id)->set_first_estimate(model->calibration());
    state->camera_models[id] = model;
  }
  for (std::size_t k = 0; k < scene.poses.size(); ++k) {
    Eigen::VectorXd imu = Eigen::VectorXd::Zero(16);
    imu.head<4>() = rotation_to_quat(scene.poses[k].R_GtoI);
    imu.segment<3>(4) = scene.poses[k].p_IinG;
    state->imu->set_estimate(imu);
    state->imu->set_first_estimate(imu);
    state->timestamp = scene.times[k];
    StateHelper::augment_clone(state, Eigen::Vector3d::Zero());
  }
  return state;
}

}  // namespace testing_support
}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_TEST_UPDATE_SYNTHETIC_SCENE_HPP
