#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Dense>

#include "synthetic_scene.hpp"
#include "zorvex_vio/state/landmark.hpp"
#include "zorvex_vio/update/updater_slam.hpp"

namespace zorvex_vio {
namespace {

using testing_support::make_scene;
using testing_support::make_state;
using testing_support::observe;
using testing_support::Scene;

constexpr int kClones = 11;

// Clones with random-walk errors of 0.2 mrad and 1 mm per step (small enough for one
// linearization to be exact), the IMU block independent of them; the clones are then moved by
// an error drawn from that covariance and their first estimates follow, as in a running
// filter.
std::shared_ptr<State> perturbed_state(const Scene& scene, const StateOptions& options,
                                       std::uint32_t seed) {
  auto state = make_state(scene, options);
  const int N = state->max_covariance_size();
  Eigen::MatrixXd P = Eigen::MatrixXd::Zero(N, N);
  P.topLeftCorner(15, 15) = 1e-4 * Eigen::MatrixXd::Identity(15, 15);
  std::vector<int> index;
  for (const auto& [t, clone] : state->clones)
    index.push_back(clone->covariance_index());
  const double sr = 2e-4, sp = 1e-3;
  for (std::size_t i = 0; i < index.size(); ++i) {
    for (std::size_t j = 0; j < index.size(); ++j) {
      const double steps = static_cast<double>(std::min(i, j));
      P.block(index[i], index[j], 3, 3) = (1e-10 + steps * sr * sr) * Eigen::Matrix3d::Identity();
      P.block(index[i] + 3, index[j] + 3, 3, 3) =
          (1e-10 + steps * sp * sp) * Eigen::Matrix3d::Identity();
    }
  }
  state->mutable_covariance() = P;
  const Eigen::MatrixXd L = P.llt().matrixL();
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, 1.0);
  Eigen::VectorXd z(N);
  for (int i = 0; i < N; ++i)
    z(i) = n(rng);
  const Eigen::VectorXd e = L * z;
  for (const auto& [t, clone] : state->clones) {
    clone->apply_correction(e.segment<6>(clone->covariance_index()));
    clone->set_first_estimate(clone->estimate());
  }
  return state;
}

// Observations of landmark `index` restricted to clones [first, last].
std::shared_ptr<Feature> track(const Scene& scene, std::size_t index, int first, int last,
                               double sigma_px, std::mt19937& rng) {
  std::shared_ptr<Feature> all = observe(scene, index, sigma_px, rng);
  auto out = std::make_shared<Feature>();
  out->id = all->id;
  for (const auto& [cam, times] : all->measurement_times) {
    for (std::size_t m = 0; m < times.size(); ++m) {
      const int k = static_cast<int>(std::lround((times[m] - scene.times[0]) / 0.1));
      if (k < first || k > last) continue;
      out->add_measurement(cam, times[m], all->measurements_raw.at(cam)[m],
                           all->measurements_norm.at(cam)[m]);
    }
  }
  return out;
}

int clone_index(const Scene& scene, double time) {
  return static_cast<int>(std::lround((time - scene.times[0]) / 0.1));
}

// Parameters of the true landmark position in the landmark's representation, relative to the
// true anchor pose.
Eigen::VectorXd true_parameters(const Scene& scene, const Landmark& landmark) {
  const Eigen::Vector3d p_G = scene.landmarks[landmark.feature_id - 1];
  Landmark truth(landmark.feature_id, landmark.representation);
  if (is_anchored(landmark.representation)) {
    const auto& pose = scene.poses[clone_index(scene, landmark.anchor_time)];
    truth.set_from_xyz(testing_support::point_in_camera(scene, landmark.anchor_camera, pose, p_G),
                       false);
  } else {
    truth.set_from_xyz(p_G, false);
  }
  return truth.estimate();
}

// Error state truth - estimate of every clone and landmark in covariance order, and the
// matching covariance block (landmarks follow the clones in the covariance).
double joint_nees(const State& state, const Scene& scene) {
  std::vector<std::pair<int, Eigen::VectorXd>> errors;
  int k = 0;
  for (const auto& [t, clone] : state.clones) {
    Eigen::VectorXd dx(6);
    dx.head<3>() = -so3_log(scene.poses[k].R_GtoI * clone->rotation().transpose());
    dx.tail<3>() = scene.poses[k].p_IinG - clone->pos();
    errors.emplace_back(clone->covariance_index(), dx);
    ++k;
  }
  for (const auto& [id, landmark] : state.slam_landmarks) {
    Eigen::VectorXd dx = true_parameters(scene, *landmark) - landmark->estimate();
    const bool spherical = landmark->representation == FeatureRepresentation::AnchoredSpherical ||
                           landmark->representation == FeatureRepresentation::GlobalSpherical;
    if (spherical) dx(0) = std::remainder(dx(0), 2.0 * M_PI);
    errors.emplace_back(landmark->covariance_index(), dx);
  }
  int size = 0;
  for (const auto& e : errors)
    size += static_cast<int>(e.second.size());
  Eigen::VectorXd dx(size);
  Eigen::MatrixXd P(size, size);
  int row = 0;
  for (const auto& a : errors) {
    dx.segment(row, a.second.size()) = a.second;
    int col = 0;
    for (const auto& b : errors) {
      P.block(row, col, a.second.size(), b.second.size()) =
          state.covariance().block(a.first, b.first, a.second.size(), b.second.size());
      col += static_cast<int>(b.second.size());
    }
    row += static_cast<int>(a.second.size());
  }
  return dx.dot(P.ldlt().solve(dx));
}

void expect_symmetric_psd(const Eigen::MatrixXd& P) {
  EXPECT_LT((P - P.transpose()).cwiseAbs().maxCoeff(), 1e-12);
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(P);
  EXPECT_GT(eig.eigenvalues().minCoeff(), -1e-12);
}

UpdaterSLAM make_updater(bool depth_only = false) {
  UpdaterOptions options;
  options.sigma_pixel = 1.0;
  FeatureInitializerOptions init_options;
  init_options.depth_only = depth_only;
  return UpdaterSLAM(options, init_options);
}

struct SlamCase {
  std::string name;
  FeatureRepresentation representation;
  bool first_estimates;
};

class SlamLandmarks : public ::testing::TestWithParam<SlamCase> {
 protected:
  StateOptions state_options() const {
    StateOptions options;
    options.slam_feature_representation = GetParam().representation;
    options.use_first_estimates = GetParam().first_estimates;
    return options;
  }
};

// Landmarks created from tracks over the first six clones, then updated with their
// observations at the last five: after each stage the joint error of clones and landmarks must
// match the joint covariance (the NEES averages its degrees of freedom). Wrong cross-covariances
// at creation, a lost or double-counted measurement, or a biased Jacobian of the landmark or
// its anchor move the average well outside the band.
TEST_P(SlamLandmarks, CreationAndUpdateAreConsistentWithTheCovariance) {
  const Scene scene = make_scene(kClones, 24, 7);
  UpdaterSLAM updater = make_updater();
  EXPECT_DOUBLE_EQ(updater.options().sigma_pixel_squared(), 1.0);
  const bool depth = GetParam().representation == FeatureRepresentation::AnchoredDepth;
  const int runs = 20;
  double nees_created = 0.0, dof_created = 0.0, nees_updated = 0.0, dof_updated = 0.0;
  int landmarks = 0, rejected = 0, rejected_before = 0;
  for (int run = 1; run <= runs; ++run) {
    auto state = perturbed_state(scene, state_options(), static_cast<std::uint32_t>(run));
    std::mt19937 rng(1000 + run);
    std::vector<std::shared_ptr<Feature>> first, second;
    for (std::size_t i = 0; i < scene.landmarks.size(); ++i) {
      first.push_back(track(scene, i, 0, 5, 1.0, rng));
      second.push_back(track(scene, i, 6, kClones - 1, 1.0, rng));
    }
    const std::vector<std::shared_ptr<Feature>> given = first;
    updater.delayed_init(state, first);
    for (const auto& f : given)
      EXPECT_TRUE(f->discard);
    // A 95 % gate refuses about one consistent track in twenty.
    EXPECT_GE(first.size(), scene.landmarks.size() - 4);
    EXPECT_EQ(state->slam_landmarks.size(), first.size());
    const int landmark_dim = depth ? 1 : 3;
    EXPECT_EQ(state->max_covariance_size(),
              15 + 6 * kClones + landmark_dim * static_cast<int>(first.size()));
    for (const auto& f : first) {
      const Landmark& landmark = *state->slam_landmarks.at(f->id);
      EXPECT_EQ(landmark.error_dim(), landmark_dim);
      EXPECT_EQ(landmark.camera_id, f->anchor_camera);
      EXPECT_EQ(landmark.anchor_time, is_anchored(landmark.representation) ? f->anchor_time : -1.0);
    }
    if (!depth) {
      nees_created += joint_nees(*state, scene);
      dof_created += 6.0 * kClones + 3.0 * static_cast<double>(state->slam_landmarks.size());
    }

    std::vector<std::shared_ptr<Feature>> updates;
    for (const auto& f : second) {
      if (state->slam_landmarks.count(f->id) != 0) updates.push_back(f);
    }
    const std::vector<std::shared_ptr<Feature>> update_given = updates;
    updater.update(state, updates);
    for (const auto& f : update_given)
      EXPECT_TRUE(f->discard);
    for (const auto& [id, landmark] : state->slam_landmarks) {
      landmarks += 1;
      rejected += landmark->failed_updates;
    }
    EXPECT_EQ(updates.size() + static_cast<std::size_t>(rejected - rejected_before),
              update_given.size());
    rejected_before = rejected;
    expect_symmetric_psd(state->covariance());
    if (!depth) {
      nees_updated += joint_nees(*state, scene);
      dof_updated += 6.0 * kClones + 3.0 * static_cast<double>(state->slam_landmarks.size());
    }
  }
  // The gate's 0.95 quantile refuses about one consistent landmark in twenty.
  EXPECT_LT(rejected, landmarks / 10) << rejected << " of " << landmarks;
  std::printf("%s: mean NEES after creation %.3f, after update %.3f of their dimension\n",
              GetParam().name.c_str(), nees_created / std::max(dof_created, 1.0),
              nees_updated / std::max(dof_updated, 1.0));
  if (depth) return;  // the fixed bearing is not a state: no joint error to test
  // Relative bands: 20 runs of ~130 degrees of freedom average to within a few percent.
  EXPECT_GT(nees_created / dof_created, 0.85) << nees_created / runs;
  EXPECT_LT(nees_created / dof_created, 1.15) << nees_created / runs;
  EXPECT_GT(nees_updated / dof_updated, 0.85) << nees_updated / runs;
  EXPECT_LT(nees_updated / dof_updated, 1.15) << nees_updated / runs;
}

INSTANTIATE_TEST_SUITE_P(
    Representations, SlamLandmarks,
    ::testing::Values(
        SlamCase{"AnchoredSphericalFej", FeatureRepresentation::AnchoredSpherical, true},
        SlamCase{"AnchoredXyz", FeatureRepresentation::AnchoredXyz, false},
        SlamCase{"AnchoredProjectiveFej", FeatureRepresentation::AnchoredProjective, true},
        SlamCase{"GlobalXyz", FeatureRepresentation::GlobalXyz, false},
        SlamCase{"AnchoredDepthFej", FeatureRepresentation::AnchoredDepth, true}),
    [](const auto& info) { return info.param.name; });

std::string representation_name(const ::testing::TestParamInfo<FeatureRepresentation>& info) {
  const char* names[] = {"GlobalXyz",         "GlobalSpherical",    "AnchoredXyz",
                         "AnchoredSpherical", "AnchoredProjective", "AnchoredDepth"};
  return names[static_cast<int>(info.param)];
}

class SlamUpdateAtFirstEstimates : public ::testing::TestWithParam<FeatureRepresentation> {};

// With first-estimate Jacobians the covariance after an update is a function of the first
// estimates alone. Two filters that agree on every first estimate and on the covariance, but
// whose current clones and landmarks differ (by 0.2 mrad and 1 mm, about the clones' standard
// deviations, and by 0.3 % of a landmark's distance plus 1 mm), must end with the same covariance.
// A Jacobian of a landmark, its anchor or its bearing taken at a current estimate breaks this. The
// cameras are undistorted, since the distortion Jacobian is taken at the current projection.
TEST_P(SlamUpdateAtFirstEstimates, CovarianceDependsOnFirstEstimatesOnly) {
  const Scene scene = make_scene(kClones, 12, 7, /*distorted=*/false);
  StateOptions options;
  options.use_first_estimates = true;
  options.slam_feature_representation = GetParam();
  UpdaterSLAM updater = make_updater();
  std::shared_ptr<State> states[2];
  std::size_t used[2];
  for (int s = 0; s < 2; ++s) {
    states[s] = perturbed_state(scene, options, 2);
    std::mt19937 rng(11);
    std::vector<std::shared_ptr<Feature>> tracks;
    for (std::size_t i = 0; i < scene.landmarks.size(); ++i)
      tracks.push_back(track(scene, i, 0, 5, 0.5, rng));
    updater.delayed_init(states[s], tracks);
    ASSERT_GE(states[s]->slam_landmarks.size(), scene.landmarks.size() - 2);

    if (s == 1) {
      std::mt19937 move_rng(12);
      std::normal_distribution<double> n(0.0, 1.0);
      for (const auto& [t, clone] : states[s]->clones) {
        Eigen::VectorXd dx(6);
        dx << 2e-4 * n(move_rng), 2e-4 * n(move_rng), 2e-4 * n(move_rng), 1e-3 * n(move_rng),
            1e-3 * n(move_rng), 1e-3 * n(move_rng);
        clone->apply_correction(dx);
      }
      for (const auto& [id, landmark] : states[s]->slam_landmarks) {
        const Eigen::Vector3d p = landmark->get_xyz(false);
        landmark->set_from_xyz(1.003 * p + Eigen::Vector3d(1e-3, -1e-3, 1e-3), false);
      }
    }

    std::vector<std::shared_ptr<Feature>> updates;
    for (const auto& [id, landmark] : states[s]->slam_landmarks)
      updates.push_back(track(scene, id - 1, 6, kClones - 1, 0.5, rng));
    updater.update(states[s], updates);
    used[s] = updates.size();
  }
  ASSERT_EQ(used[0], used[1]);
  ASSERT_GE(used[0], states[0]->slam_landmarks.size() - 2);
  const Eigen::MatrixXd& P = states[0]->covariance();
  EXPECT_LT((states[1]->covariance() - P).cwiseAbs().maxCoeff(), 1e-12 * P.cwiseAbs().maxCoeff());
}

INSTANTIATE_TEST_SUITE_P(Representations, SlamUpdateAtFirstEstimates,
                         ::testing::Values(FeatureRepresentation::GlobalXyz,
                                           FeatureRepresentation::GlobalSpherical,
                                           FeatureRepresentation::AnchoredXyz,
                                           FeatureRepresentation::AnchoredSpherical,
                                           FeatureRepresentation::AnchoredProjective,
                                           FeatureRepresentation::AnchoredDepth),
                         representation_name);

// Bad tracks never become landmarks, and bad observations of a landmark are refused by the
// update's gate and counted; the other landmarks are still used.
TEST(SlamLandmarks, OutliersAreRefusedAndCounted) {
  const Scene scene = make_scene(kClones, 12, 9);
  StateOptions options;
  UpdaterSLAM updater = make_updater();
  auto state = perturbed_state(scene, options, 3);
  std::mt19937 rng(5);

  std::vector<std::shared_ptr<Feature>> features;
  for (std::size_t i = 0; i < scene.landmarks.size(); ++i)
    features.push_back(track(scene, i, 0, 5, 0.5, rng));
  // A track seen once, a track whose pixels jump by 25 px halfway (consistent enough to
  // triangulate, inconsistent with the poses), and a track with no parallax at all.
  features[0] = track(scene, 0, 5, 5, 0.5, rng);
  features[0]->measurement_times.erase(1);
  features[0]->measurements_raw.erase(1);
  features[0]->measurements_norm.erase(1);
  for (std::size_t m = 3; m < features[1]->measurements_raw.at(0).size(); ++m) {
    features[1]->measurements_raw.at(0)[m].x() += 25.0f;
  }
  const std::vector<std::shared_ptr<Feature>> given = features;
  updater.delayed_init(state, features);
  for (const auto& f : given)
    EXPECT_TRUE(f->discard);
  EXPECT_EQ(state->slam_landmarks.count(given[0]->id), 0u);
  EXPECT_EQ(state->slam_landmarks.count(given[1]->id), 0u);
  EXPECT_EQ(state->slam_landmarks.size(), scene.landmarks.size() - 2);
  EXPECT_EQ(features.size(), scene.landmarks.size() - 2);

  // Updates: landmark 3's observations are 20 px off; the others are fine.
  std::vector<std::shared_ptr<Feature>> updates;
  for (std::size_t i = 2; i < scene.landmarks.size(); ++i) {
    updates.push_back(track(scene, i, 6, kClones - 1, 0.5, rng));
  }
  for (auto& uv : updates[1]->measurements_raw.at(0))
    uv.y() += 20.0f;
  const Eigen::MatrixXd P_before = state->covariance();
  const std::vector<std::shared_ptr<Feature>> update_given = updates;
  updater.update(state, updates);
  for (const auto& f : update_given)
    EXPECT_TRUE(f->discard);
  EXPECT_EQ(updates.size(), update_given.size() - 1);
  EXPECT_EQ(state->slam_landmarks.at(update_given[1]->id)->failed_updates, 1);
  EXPECT_EQ(state->slam_landmarks.at(update_given[0]->id)->failed_updates, 0);
  EXPECT_LT(state->covariance().trace(), P_before.trace());

  // A feature of an id that is not a landmark is a caller error.
  std::vector<std::shared_ptr<Feature>> unknown = {track(scene, 0, 6, 7, 0.5, rng)};
  EXPECT_THROW(updater.update(state, unknown), std::out_of_range);
}

// A depth-only landmark cannot use a single observation (it is spent on the bearing error):
// the feature is left out and keeps its measurement for the next step; with nothing usable the
// state is unchanged.
TEST(SlamLandmarks, DepthLandmarkWithOneObservationWaits) {
  const Scene scene = make_scene(kClones, 4, 13);
  StateOptions options;
  options.slam_feature_representation = FeatureRepresentation::AnchoredDepth;
  UpdaterSLAM updater = make_updater();
  auto state = perturbed_state(scene, options, 4);
  std::mt19937 rng(6);
  std::vector<std::shared_ptr<Feature>> features;
  for (std::size_t i = 0; i < scene.landmarks.size(); ++i)
    features.push_back(track(scene, i, 0, 5, 0.5, rng));
  updater.delayed_init(state, features);
  ASSERT_FALSE(state->slam_landmarks.empty());

  auto single = track(scene, features[0]->id - 1, 8, 8, 0.5, rng);
  single->measurement_times.erase(1);
  single->measurements_raw.erase(1);
  single->measurements_norm.erase(1);
  ASSERT_EQ(single->measurement_times.at(0).size(), 1u);
  std::vector<std::shared_ptr<Feature>> updates = {single};
  const Eigen::MatrixXd P_before = state->covariance();
  const Eigen::MatrixXd x_before = state->slam_landmarks.at(single->id)->estimate();
  updater.update(state, updates);
  EXPECT_TRUE(updates.empty());
  EXPECT_FALSE(single->discard);
  EXPECT_EQ(state->covariance(), P_before);
  EXPECT_EQ(state->slam_landmarks.at(single->id)->estimate(), x_before);
}

// --- Anchor changes -------------------------------------------------------------------------

// Global position of a landmark through its anchor (current estimates).
Eigen::Vector3d global_position(const State& state, const Landmark& landmark) {
  const Eigen::Vector3d p = landmark.get_xyz(false);
  if (!is_anchored(landmark.representation)) return p;
  const auto& clone = *state.clones.at(landmark.anchor_time);
  const auto& extrinsics = *state.camera_extrinsics.at(landmark.anchor_camera);
  return clone.rotation().transpose() * extrinsics.rotation().transpose() * (p - extrinsics.pos()) +
         clone.pos();
}

// A state (current-estimate Jacobians) with one landmark of the given representation anchored
// in camera 0 at the second clone, and a random positive definite covariance.
std::shared_ptr<State> state_with_landmark(const Scene& scene, FeatureRepresentation rep,
                                           std::shared_ptr<Landmark>& landmark) {
  StateOptions options;
  options.use_first_estimates = false;
  options.slam_feature_representation = rep;
  auto state = make_state(scene, options);
  landmark = std::make_shared<Landmark>(5, rep);
  landmark->anchor_camera = 0;
  landmark->anchor_time = scene.times[1];
  landmark->camera_id = 0;
  const Eigen::Vector3d p_G = scene.landmarks[0];
  const Eigen::Vector3d p_A =
      is_anchored(rep) ? testing_support::point_in_camera(scene, 0, scene.poses[1], p_G) : p_G;
  landmark->set_from_xyz(p_A, false);
  landmark->set_from_xyz(p_A, true);
  const int N = state->max_covariance_size();
  const int k = landmark->error_dim();
  landmark->set_covariance_index(N);
  state->variables.push_back(landmark);
  state->slam_landmarks[landmark->feature_id] = landmark;
  std::mt19937 rng(17);
  std::normal_distribution<double> n(0.0, 1e-2);
  Eigen::MatrixXd A(N + k, N + k);
  for (int i = 0; i < A.size(); ++i)
    A(i) = n(rng);
  state->mutable_covariance() = A * A.transpose() + 1e-6 * Eigen::MatrixXd::Identity(N + k, N + k);
  return state;
}

struct AnchorCase {
  std::string name;
  FeatureRepresentation representation;
  std::size_t new_camera;
};

class AnchorChange : public ::testing::TestWithParam<AnchorCase> {};

// The landmark keeps its global position, and its new covariance rows are those of the
// numerically differentiated map (old landmark, old anchor clone, new anchor clone, rest) ->
// new landmark parameters.
TEST_P(AnchorChange, KeepsThePointAndTransformsTheCovariance) {
  const Scene scene = make_scene(kClones, 3, 21);
  const FeatureRepresentation rep = GetParam().representation;
  const std::size_t new_camera = GetParam().new_camera;
  std::shared_ptr<Landmark> landmark;
  auto state = state_with_landmark(scene, rep, landmark);
  const double new_time = scene.times[7];
  const auto& old_clone = state->clones.at(scene.times[1]);
  const auto& new_clone = state->clones.at(new_time);

  // New parameters as a function of error-state perturbations of the inputs.
  const auto new_parameters = [&](const Eigen::VectorXd& d_landmark, const Eigen::VectorXd& d_old,
                                  const Eigen::VectorXd& d_new) {
    Landmark moved(landmark->feature_id, rep);
    moved.set_estimate(landmark->estimate());
    moved.bearing = landmark->bearing;
    moved.anchor_camera = landmark->anchor_camera;
    moved.anchor_time = landmark->anchor_time;
    moved.apply_correction(d_landmark);
    PoseJPL a, b;
    a.set_estimate(old_clone->estimate());
    a.apply_correction(d_old);
    b.set_estimate(new_clone->estimate());
    b.apply_correction(d_new);
    const auto& e0 = *state->camera_extrinsics.at(0);
    const auto& e1 = *state->camera_extrinsics.at(new_camera);
    const Eigen::Vector3d p_G =
        a.rotation().transpose() * e0.rotation().transpose() * (moved.get_xyz(false) - e0.pos()) +
        a.pos();
    Landmark out(landmark->feature_id, rep);
    out.set_from_xyz(e1.rotation() * b.rotation() * (p_G - b.pos()) + e1.pos(), false);
    return Eigen::VectorXd(out.estimate());
  };
  const int k = landmark->error_dim();
  const Eigen::VectorXd z_k = Eigen::VectorXd::Zero(k), z6 = Eigen::VectorXd::Zero(6);
  const Eigen::VectorXd base = new_parameters(z_k, z6, z6);
  Eigen::MatrixXd J(k, k + 12);
  const double h = 1e-6;
  for (int i = 0; i < k + 12; ++i) {
    Eigen::VectorXd dl = z_k, d_old = z6, d_new = z6;
    if (i < k) {
      dl(i) = h;
    } else if (i < k + 6) {
      d_old(i - k) = h;
    } else {
      d_new(i - k - 6) = h;
    }
    Eigen::VectorXd plus = new_parameters(dl, d_old, d_new);
    dl = -dl, d_old = -d_old, d_new = -d_new;
    J.col(i) = (plus - new_parameters(dl, d_old, d_new)) / (2.0 * h);
  }
  const std::vector<std::shared_ptr<Type>> inputs = {landmark, old_clone, new_clone};
  const Eigen::MatrixXd P = state->covariance();
  // Cross-covariance of the inputs with every state variable, in the stacked input layout.
  Eigen::MatrixXd P_in_all(k + 12, P.cols());
  P_in_all.topRows(k) = P.middleRows(landmark->covariance_index(), k);
  P_in_all.middleRows(k, 6) = P.middleRows(old_clone->covariance_index(), 6);
  P_in_all.bottomRows(6) = P.middleRows(new_clone->covariance_index(), 6);
  Eigen::MatrixXd P_in(k + 12, k + 12);
  int offset = 0;
  for (const auto& v : inputs) {
    P_in.middleCols(offset, v->error_dim()) =
        P_in_all.middleCols(v->covariance_index(), v->error_dim());
    offset += v->error_dim();
  }
  const Eigen::MatrixXd expected_cross = J * P_in_all;
  const Eigen::MatrixXd expected_block = J * P_in * J.transpose();
  const Eigen::Vector3d p_G_before = global_position(*state, *landmark);

  UpdaterSLAM updater = make_updater();
  ASSERT_TRUE(updater.perform_anchor_change(state, landmark, new_time, new_camera));

  EXPECT_EQ(landmark->anchor_time, new_time);
  EXPECT_EQ(landmark->anchor_camera, static_cast<int>(new_camera));
  EXPECT_TRUE(landmark->anchor_changed);
  EXPECT_LT((global_position(*state, *landmark) - p_G_before).norm(), 1e-9);
  const int li = landmark->covariance_index();
  const Eigen::MatrixXd& P_after = state->covariance();
  const double scale = expected_block.cwiseAbs().maxCoeff();
  EXPECT_LT((P_after.block(li, li, k, k) - expected_block).cwiseAbs().maxCoeff(), 1e-6 * scale);
  for (int c = 0; c < P_after.cols(); ++c) {
    if (c >= li && c < li + k) continue;
    EXPECT_LT((P_after.block(li, c, k, 1) - expected_cross.col(c)).cwiseAbs().maxCoeff(),
              1e-6 * scale)
        << "column " << c;
  }
  EXPECT_EQ(P_after.block(li, 0, k, li), P_after.block(0, li, li, k).transpose());
}

INSTANTIATE_TEST_SUITE_P(
    Representations, AnchorChange,
    ::testing::Values(AnchorCase{"AnchoredXyz", FeatureRepresentation::AnchoredXyz, 0},
                      AnchorCase{"AnchoredSpherical", FeatureRepresentation::AnchoredSpherical, 0},
                      AnchorCase{"AnchoredProjectiveOtherCamera",
                                 FeatureRepresentation::AnchoredProjective, 1}),
    [](const auto& info) { return info.param.name; });

// The window decides: with exactly max_clones clones nothing moves; with one more, landmarks
// anchored in the oldest clone move to the newest (the state time), others and global ones
// stay. A depth-only landmark keeps its point as well.
TEST(AnchorChange, OnlyLandmarksOfTheLeavingCloneMove) {
  const Scene scene = make_scene(kClones, 3, 21);
  for (const FeatureRepresentation rep :
       {FeatureRepresentation::AnchoredDepth, FeatureRepresentation::GlobalXyz}) {
    std::shared_ptr<Landmark> landmark;
    auto state = state_with_landmark(scene, rep, landmark);
    // Anchored in the oldest clone.
    landmark->anchor_time = scene.times[0];
    state->options.max_clones = kClones;
    UpdaterSLAM updater = make_updater();
    const Eigen::Vector3d p_G = global_position(*state, *landmark);
    const Eigen::MatrixXd P_before = state->covariance();
    updater.change_anchors(state);
    EXPECT_EQ(state->covariance(), P_before);
    EXPECT_FALSE(landmark->anchor_changed);

    state->options.max_clones = kClones - 1;
    state->timestamp = scene.times.back();
    updater.change_anchors(state);
    if (rep == FeatureRepresentation::GlobalXyz) {
      EXPECT_FALSE(landmark->anchor_changed);
      EXPECT_EQ(state->covariance(), P_before);
    } else {
      EXPECT_TRUE(landmark->anchor_changed);
      EXPECT_EQ(landmark->anchor_time, scene.times.back());
      EXPECT_LT((global_position(*state, *landmark) - p_G).norm(), 1e-9);
    }
  }
}

// A landmark whose anchor change the filter refuses (its covariance rows hold a value that is
// not a number) cannot stay anchored in the clone that leaves: it leaves the state with it, the
// rest of the state is kept and the refusal is counted.
TEST(AnchorChange, ALandmarkWhoseChangeIsRefusedLeavesTheState) {
  const Scene scene = make_scene(kClones, 3, 21);
  std::shared_ptr<Landmark> landmark;
  auto state = state_with_landmark(scene, FeatureRepresentation::AnchoredXyz, landmark);
  landmark->anchor_time = scene.times[0];
  state->options.max_clones = kClones - 1;
  state->timestamp = scene.times.back();
  const int li = landmark->covariance_index();
  state->mutable_covariance()(li, li) = std::numeric_limits<double>::quiet_NaN();
  const Eigen::MatrixXd kept = state->covariance().topLeftCorner(li, li);

  UpdaterSLAM updater = make_updater();
  updater.change_anchors(state);
  EXPECT_EQ(state->slam_landmarks.count(landmark->feature_id), 0u);
  EXPECT_EQ(updater.refused_updates(), 1u);
  EXPECT_FALSE(landmark->anchor_changed);
  ASSERT_EQ(state->max_covariance_size(), li);  // the landmark was the last variable
  EXPECT_EQ(state->covariance(), kept);
}

}  // namespace
}  // namespace zorvex_vio
