#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Dense>

#include "synthetic_scene.hpp"
#include "zorvex_vio/update/feature_initializer.hpp"

namespace zorvex_vio {
namespace {

using testing_support::make_scene;
using testing_support::observe;
using testing_support::Scene;

FeatureInitializer::ClonesByCamera true_camera_poses(const Scene& scene) {
  FeatureInitializer::ClonesByCamera poses;
  for (const auto& [cam, model] : scene.cameras) {
    for (std::size_t k = 0; k < scene.poses.size(); ++k) {
      FeatureInitializer::ClonePose pose;
      pose.rotation = scene.R_ItoC.at(cam) * scene.poses[k].R_GtoI;
      pose.position = scene.poses[k].p_IinG - pose.rotation.transpose() * scene.p_IinC.at(cam);
      poses[static_cast<std::size_t>(cam)][scene.times[k]] = pose;
    }
  }
  return poses;
}

int measurement_count(const Feature& feature) {
  int n = 0;
  for (const auto& entry : feature.measurement_times)
    n += static_cast<int>(entry.second.size());
  return n;
}

// Runs the linear stage chosen by the options and, when asked, the refinement.
bool triangulate(const FeatureInitializer& initializer, const std::shared_ptr<Feature>& feature,
                 const FeatureInitializer::ClonesByCamera& poses) {
  const bool linear = initializer.options().depth_only
                          ? initializer.single_triangulation_1d(feature, poses)
                          : initializer.single_triangulation(feature, poses);
  if (!linear || !initializer.options().refine) return linear;
  return initializer.single_gaussnewton(feature, poses);
}

struct Variant {
  std::string name;
  bool depth_only;
  bool refine;
};

class NoiselessTriangulation : public ::testing::TestWithParam<Variant> {};

// Exact observations and exact poses: every stage must land on the landmark, and the anchor
// and global positions must describe the same point.
TEST_P(NoiselessTriangulation, RecoversLandmarksToSubMillimetre) {
  const Scene scene = make_scene(11, 120, 7);
  const auto poses = true_camera_poses(scene);
  FeatureInitializerOptions options;
  options.depth_only = GetParam().depth_only;
  options.refine = GetParam().refine;
  const FeatureInitializer initializer(options);
  std::mt19937 rng(1);
  int triangulated = 0;
  double worst = 0.0;
  for (std::size_t i = 0; i < scene.landmarks.size(); ++i) {
    auto feature = observe(scene, i, 0.0, rng);
    if (measurement_count(*feature) < 4) continue;
    ASSERT_TRUE(triangulate(initializer, feature, poses)) << "landmark " << i;
    ++triangulated;
    const double error = (feature->position_in_global - scene.landmarks[i]).norm();
    worst = std::max(worst, error);
    EXPECT_LT(error, 1e-3) << "landmark " << i;

    // The anchor is the camera with most observations, at its newest one.
    std::size_t most = 0;
    for (const auto& [cam, times] : feature->measurement_times)
      most = std::max(most, times.size());
    const auto& anchor_times = feature->measurement_times.at(feature->anchor_camera);
    EXPECT_EQ(anchor_times.size(), most);
    EXPECT_EQ(feature->anchor_time, anchor_times.back());
    const auto& anchor = poses.at(feature->anchor_camera).at(feature->anchor_time);
    EXPECT_LT((anchor.rotation.transpose() * feature->position_in_anchor + anchor.position -
               feature->position_in_global)
                  .norm(),
              1e-9);
  }
  EXPECT_GT(triangulated, 60);
  std::printf("%s: %d noiseless landmarks, largest error %.3g mm\n", GetParam().name.c_str(),
              triangulated, 1e3 * worst);
}

INSTANTIATE_TEST_SUITE_P(Stages, NoiselessTriangulation,
                         ::testing::Values(Variant{"Linear3d", false, false},
                                           Variant{"Linear3dRefined", false, true},
                                           Variant{"DepthOnly", true, false},
                                           Variant{"DepthOnlyRefined", true, true}),
                         [](const auto& info) { return info.param.name; });

// With 1 px noise the error must match what the geometry allows: the squared Mahalanobis
// error under the Fisher information of the pixel measurements averages 3 for an efficient
// estimator. A triangulation that is biased, ignores some observations or mixes up frames
// lands far above; a test on a fixed metric bound would not notice either.
TEST(Triangulation, NoisyErrorIsConsistentWithGeometry) {
  const Scene scene = make_scene(11, 400, 11);
  const auto poses = true_camera_poses(scene);
  const FeatureInitializer initializer{FeatureInitializerOptions{}};
  const double sigma = 1.0;
  std::mt19937 rng(5);
  double nees_sum = 0.0;
  double error_sum = 0.0;
  int count = 0;
  for (std::size_t i = 0; i < scene.landmarks.size(); ++i) {
    auto feature = observe(scene, i, sigma, rng);
    if (measurement_count(*feature) < 6) continue;
    if (!triangulate(initializer, feature, poses)) continue;
    Eigen::Matrix3d information = Eigen::Matrix3d::Zero();
    for (const auto& [cam, times] : feature->measurement_times) {
      for (const double t : times) {
        const auto& pose = poses.at(cam).at(t);
        const Eigen::Vector3d p_C = pose.rotation * (scene.landmarks[i] - pose.position);
        Eigen::Matrix<double, 2, 3> dn_dp;
        dn_dp << 1.0 / p_C.z(), 0.0, -p_C.x() / (p_C.z() * p_C.z()), 0.0, 1.0 / p_C.z(),
            -p_C.y() / (p_C.z() * p_C.z());
        Eigen::MatrixXd dz_dn, unused;
        scene.cameras.at(cam)->distortion_jacobians(p_C.head<2>() / p_C.z(), dz_dn, unused);
        const Eigen::Matrix<double, 2, 3> J = dz_dn * dn_dp * pose.rotation;
        information += J.transpose() * J / (sigma * sigma);
      }
    }
    const Eigen::Vector3d e = feature->position_in_global - scene.landmarks[i];
    nees_sum += e.dot(information * e);
    error_sum += e.squaredNorm();
    ++count;
  }
  ASSERT_GT(count, 150);
  const double mean_nees = nees_sum / count;
  std::printf(
      "1 px noise: %d landmarks at 3-8 m, rms error %.1f mm, mean squared Mahalanobis error "
      "%.2f (3 expected)\n",
      count, 1e3 * std::sqrt(error_sum / count), mean_nees);
  EXPECT_GT(mean_nees, 2.0);
  EXPECT_LT(mean_nees, 4.5);
}

// Degenerate and implausible tracks are refused by the checks, never by an exception, and the
// anchor is set even when the position is refused.
TEST(Triangulation, RejectsImplausibleGeometry) {
  const Scene scene = make_scene(3, 1, 3);
  FeatureInitializer::ClonesByCamera poses;
  // Two views from the same place, rotated: no parallax at all.
  FeatureInitializer::ClonePose a, b;
  b.rotation = so3_exp(Eigen::Vector3d(0.0, 0.1, 0.0));
  poses[0][1.0] = a;
  poses[0][2.0] = b;
  const Eigen::Vector3d point(0.3, -0.2, 4.0);
  const auto project = [](const FeatureInitializer::ClonePose& pose, const Eigen::Vector3d& p) {
    const Eigen::Vector3d c = pose.rotation * (p - pose.position);
    return Eigen::Vector2f(static_cast<float>(c.x() / c.z()), static_cast<float>(c.y() / c.z()));
  };
  const FeatureInitializer initializer{FeatureInitializerOptions{}};
  {
    auto feature = std::make_shared<Feature>();
    feature->add_measurement(0, 1.0, Eigen::Vector2f::Zero(), project(a, point));
    feature->add_measurement(0, 2.0, Eigen::Vector2f::Zero(), project(b, point));
    EXPECT_FALSE(initializer.single_triangulation(feature, poses));
    EXPECT_EQ(feature->anchor_camera, 0);
    EXPECT_EQ(feature->anchor_time, 2.0);
  }

  // With a sideways baseline: too close, behind, and an anchor-only depth track.
  poses[0][2.0].rotation.setIdentity();
  poses[0][2.0].position = Eigen::Vector3d(0.2, 0.0, 0.0);
  const std::vector<std::pair<std::string, Eigen::Vector3d>> refused = {
      {"closer than min_depth", Eigen::Vector3d(0.01, 0.0, 0.05)},
      {"behind the cameras", Eigen::Vector3d(0.1, 0.2, -3.0)},
  };
  for (const auto& [what, p] : refused) {
    auto feature = std::make_shared<Feature>();
    feature->add_measurement(0, 1.0, Eigen::Vector2f::Zero(), project(poses[0][1.0], p));
    feature->add_measurement(0, 2.0, Eigen::Vector2f::Zero(), project(poses[0][2.0], p));
    EXPECT_FALSE(initializer.single_triangulation(feature, poses)) << what;
    EXPECT_FALSE(initializer.single_triangulation_1d(feature, poses)) << what;
  }
  {
    auto feature = std::make_shared<Feature>();
    feature->add_measurement(0, 1.0, Eigen::Vector2f::Zero(), project(poses[0][1.0], point));
    EXPECT_FALSE(initializer.single_triangulation_1d(feature, poses));
    EXPECT_FALSE(initializer.single_triangulation(feature, poses));
  }
  {
    // No measurement at all: refused, no anchor.
    auto feature = std::make_shared<Feature>();
    EXPECT_FALSE(initializer.single_triangulation(feature, poses));
    EXPECT_FALSE(initializer.single_gaussnewton(feature, poses));
  }
  {
    // A far point seen over a tiny baseline: with the condition check relaxed the linear stage
    // accepts it, the refinement's distance-to-baseline check does not.
    FeatureInitializerOptions relaxed;
    relaxed.max_condition_number = 1e12;
    const FeatureInitializer lenient(relaxed);
    poses[0][2.0].position = Eigen::Vector3d(0.01, 0.0, 0.0);
    const Eigen::Vector3d far(0.5, 0.1, 30.0);
    auto feature = std::make_shared<Feature>();
    feature->add_measurement(0, 1.0, Eigen::Vector2f::Zero(), project(poses[0][1.0], far));
    feature->add_measurement(0, 2.0, Eigen::Vector2f::Zero(), project(poses[0][2.0], far));
    EXPECT_FALSE(initializer.single_triangulation(feature, poses));
    EXPECT_TRUE(lenient.single_triangulation(feature, poses));
    EXPECT_FALSE(lenient.single_gaussnewton(feature, poses));
  }
}

// On exact observations the refinement starts at its minimum and must stay there.
TEST(Triangulation, RefinementKeepsAnExactSolution) {
  const Scene scene = make_scene(5, 30, 9, /*distorted=*/false);
  const auto poses = true_camera_poses(scene);
  const FeatureInitializer initializer{FeatureInitializerOptions{}};
  std::mt19937 rng(2);
  for (std::size_t i = 0; i < scene.landmarks.size(); ++i) {
    auto feature = observe(scene, i, 0.0, rng);
    if (measurement_count(*feature) < 3) continue;
    ASSERT_TRUE(initializer.single_triangulation(feature, poses));
    const Eigen::Vector3d linear = feature->position_in_anchor;
    ASSERT_TRUE(initializer.single_gaussnewton(feature, poses));
    EXPECT_LT((feature->position_in_anchor - linear).norm(), 1e-4 * linear.norm());
  }
}

}  // namespace
}  // namespace zorvex_vio
