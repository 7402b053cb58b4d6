#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Dense>

#include "synthetic_scene.hpp"
#include "zorvex_vio/update/updater_msckf.hpp"

namespace zorvex_vio {
namespace {

using testing_support::make_scene;
using testing_support::make_state;
using testing_support::observe;
using testing_support::Scene;

constexpr int kClones = 11;

// Clone errors as a random walk: the first clone is almost exactly known, each later one adds
// independent errors of the given standard deviations (rad, m) per axis. The IMU block is
// independent of them.
Eigen::MatrixXd random_walk_covariance(const State& state, double sigma_rotation,
                                       double sigma_position) {
  Eigen::MatrixXd P =
      Eigen::MatrixXd::Zero(state.max_covariance_size(), state.max_covariance_size());
  P.topLeftCorner(15, 15) = 1e-4 * Eigen::MatrixXd::Identity(15, 15);
  std::vector<int> index;
  for (const auto& [t, clone] : state.clones)
    index.push_back(clone->covariance_index());
  for (std::size_t i = 0; i < index.size(); ++i) {
    for (std::size_t j = 0; j < index.size(); ++j) {
      const double steps = static_cast<double>(std::min(i, j));
      const double var_r = 1e-10 + steps * sigma_rotation * sigma_rotation;
      const double var_p = 1e-10 + steps * sigma_position * sigma_position;
      P.block(index[i], index[j], 3, 3) = var_r * Eigen::Matrix3d::Identity();
      P.block(index[i] + 3, index[j] + 3, 3, 3) = var_p * Eigen::Matrix3d::Identity();
    }
  }
  return P;
}

// Error state of the clones, x_true = x_est [+] dx: R_true = (I - [dtheta]x) R_est.
Eigen::VectorXd clone_errors(const State& state, const Scene& scene) {
  Eigen::VectorXd dx(6 * state.clones.size());
  int k = 0;
  for (const auto& [t, clone] : state.clones) {
    dx.segment<3>(6 * k) = -so3_log(scene.poses[k].R_GtoI * clone->rotation().transpose());
    dx.segment<3>(6 * k + 3) = scene.poses[k].p_IinG - clone->pos();
    ++k;
  }
  return dx;
}

double clone_nees(const State& state, const Scene& scene) {
  const Eigen::VectorXd dx = clone_errors(state, scene);
  const int first = state.clones.begin()->second->covariance_index();
  const Eigen::MatrixXd P = state.covariance().block(first, first, dx.size(), dx.size());
  return dx.dot(P.ldlt().solve(dx));
}

double position_rms(const State& state, const Scene& scene) {
  const Eigen::VectorXd dx = clone_errors(state, scene);
  double sum = 0.0;
  for (int k = 0; k < static_cast<int>(state.clones.size()); ++k) {
    sum += dx.segment<3>(6 * k + 3).squaredNorm();
  }
  return std::sqrt(sum / state.clones.size());
}

// A state at the scene's poses whose clones are then moved by an error drawn from the
// covariance; the first estimates follow the erroneous estimates, as in a running filter.
std::shared_ptr<State> perturbed_state(const Scene& scene, const StateOptions& options,
                                       std::uint32_t seed, double sigma_rotation = 2e-3,
                                       double sigma_position = 1e-2) {
  auto state = make_state(scene, options);
  state->mutable_covariance() = random_walk_covariance(*state, sigma_rotation, sigma_position);
  const Eigen::MatrixXd L = state->covariance().llt().matrixL();
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, 1.0);
  Eigen::VectorXd z(L.rows());
  for (int i = 0; i < z.size(); ++i)
    z(i) = n(rng);
  const Eigen::VectorXd e = L * z;
  for (const auto& [t, clone] : state->clones) {
    clone->apply_correction(e.segment<6>(clone->covariance_index()));
    clone->set_first_estimate(clone->estimate());
  }
  return state;
}

std::vector<std::shared_ptr<Feature>> tracks(const Scene& scene, double sigma_px,
                                             std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::shared_ptr<Feature>> features;
  for (std::size_t i = 0; i < scene.landmarks.size(); ++i) {
    features.push_back(observe(scene, i, sigma_px, rng));
  }
  return features;
}

void expect_symmetric_psd(const Eigen::MatrixXd& P) {
  EXPECT_LT((P - P.transpose()).cwiseAbs().maxCoeff(), 1e-15);
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(P);
  EXPECT_GT(eig.eigenvalues().minCoeff(), -1e-12);
}

struct UpdateCase {
  std::string name;
  FeatureRepresentation representation;
  bool first_estimates;
  bool depth_only;
};

class MsckfUpdate : public ::testing::TestWithParam<UpdateCase> {
 protected:
  StateOptions state_options() const {
    StateOptions options;
    options.msckf_feature_representation = GetParam().representation;
    options.use_first_estimates = GetParam().first_estimates;
    return options;
  }
  UpdaterMSCKF make_updater() const {
    UpdaterOptions update_options;
    update_options.sigma_pixel = 1.0;
    FeatureInitializerOptions init_options;
    init_options.depth_only = GetParam().depth_only;
    return UpdaterMSCKF(update_options, init_options);
  }
};

// One update with ~60 tracks over 11 clones whose poses are centimetres off pulls the clones
// towards the truth, and the covariance stays a covariance. (At this error size a single
// linearization is not exact, so only gross inconsistency is checked here.)
TEST_P(MsckfUpdate, ReducesPoseError) {
  const Scene scene = make_scene(kClones, 70, 31);
  UpdaterMSCKF updater = make_updater();
  EXPECT_DOUBLE_EQ(updater.options().sigma_pixel_squared(), 1.0);
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    auto state = perturbed_state(scene, state_options(), seed);
    const double error_before = position_rms(*state, scene);
    auto features = tracks(scene, 1.0, seed);
    const std::vector<std::shared_ptr<Feature>> given = features;
    updater.update(state, features);

    for (const auto& f : given)
      EXPECT_TRUE(f->discard);
    EXPECT_GT(features.size(), given.size() / 2);
    EXPECT_LT(position_rms(*state, scene), 0.5 * error_before) << "seed " << seed;
    EXPECT_LT(clone_nees(*state, scene), 3.0 * 6 * kClones) << "seed " << seed;
    expect_symmetric_psd(state->covariance());
  }
}

// Where the linearization is exact enough (millimetre and 0.2 mrad errors), the posterior
// error must match the posterior covariance: the clone NEES averages its 66 degrees of
// freedom. A wrong noise level, a lost or double-counted measurement or a biased Jacobian
// moves the average well outside the band.
TEST_P(MsckfUpdate, PosteriorIsConsistentWithItsCovariance) {
  const Scene scene = make_scene(kClones, 70, 31);
  UpdaterMSCKF updater = make_updater();
  const int runs = 10;
  double nees_sum = 0.0;
  for (int seed = 1; seed <= runs; ++seed) {
    auto state = perturbed_state(scene, state_options(), seed, 2e-4, 1e-3);
    auto features = tracks(scene, 1.0, 100 + seed);
    updater.update(state, features);
    nees_sum += clone_nees(*state, scene);
  }
  const double mean_nees = nees_sum / runs;
  EXPECT_GT(mean_nees, 6.0 * kClones - 12.0);
  EXPECT_LT(mean_nees, 6.0 * kClones + 16.0);
}

INSTANTIATE_TEST_SUITE_P(
    Representations, MsckfUpdate,
    ::testing::Values(
        UpdateCase{"GlobalXyz", FeatureRepresentation::GlobalXyz, true, false},
        UpdateCase{"GlobalSpherical", FeatureRepresentation::GlobalSpherical, false, false},
        UpdateCase{"AnchoredSpherical", FeatureRepresentation::AnchoredSpherical, true, false},
        UpdateCase{"AnchoredDepthDepthOnly", FeatureRepresentation::AnchoredDepth, true, true},
        UpdateCase{"AnchoredXyzNoFej", FeatureRepresentation::AnchoredXyz, false, false}),
    [](const auto& info) { return info.param.name; });

// Projects landmark `p_G` into camera 0 at every clone without visibility checks.
std::shared_ptr<Feature> raw_track(const Scene& scene, const Eigen::Vector3d& p_G, std::size_t id) {
  auto f = std::make_shared<Feature>();
  f->id = id;
  for (std::size_t k = 0; k < scene.poses.size(); ++k) {
    const Eigen::Vector3d p_C = testing_support::point_in_camera(scene, 0, scene.poses[k], p_G);
    const Eigen::Vector2d xy = p_C.head<2>() / p_C.z();
    const Eigen::Vector2d uv = scene.cameras.at(0)->distort_point(xy);
    f->add_measurement(0, scene.times[k], uv.cast<float>(), xy.cast<float>());
  }
  return f;
}

// Tracks that cannot be used leave cleanly: the rest of the update goes on, the vector keeps
// only the used tracks in their order, and everything handed in is flagged for removal.
TEST(MsckfUpdateRejection, DropsUnusableTracksAndKeepsTheRest) {
  const Scene scene = make_scene(kClones, 40, 41);
  StateOptions options;
  UpdaterMSCKF updater(UpdaterOptions{}, FeatureInitializerOptions{});
  auto state = perturbed_state(scene, options, 9);
  auto good = tracks(scene, 1.0, 4);
  std::vector<std::shared_ptr<Feature>> usable;
  for (const auto& f : good) {
    int n = 0;
    for (const auto& entry : f->measurement_times)
      n += static_cast<int>(entry.second.size());
    if (n >= 8) usable.push_back(f);
  }
  ASSERT_GE(usable.size(), 10u);

  auto single = std::make_shared<Feature>(*usable[0]);
  single->id = 1001;
  for (auto& [cam, times] : single->measurement_times) {
    const std::size_t keep = cam == 0 ? 1 : 0;
    times.resize(keep);
    single->measurements_raw[cam].resize(keep);
    single->measurements_norm[cam].resize(keep);
  }
  auto off_clock = std::make_shared<Feature>(*usable[1]);
  off_clock->id = 1002;
  for (auto& [cam, times] : off_clock->measurement_times) {
    for (double& t : times)
      t += 0.05;  // between clones
  }
  auto behind = raw_track(scene, Eigen::Vector3d(-4.0, 0.3, 0.2), 1003);
  auto outlier = std::make_shared<Feature>(*usable[2]);
  outlier->id = 1004;
  {
    // One observation 40 px off: a mismatch of the tracker.
    auto& raw = outlier->measurements_raw.at(0);
    raw[raw.size() / 2] += Eigen::Vector2f(40.0f, -25.0f);
    const Eigen::Vector2d xy =
        scene.cameras.at(0)->undistort_point(Eigen::Vector2d(raw[raw.size() / 2].cast<double>()));
    outlier->measurements_norm.at(0)[raw.size() / 2] = xy.cast<float>();
  }
  auto unknown_camera = std::make_shared<Feature>(*usable[3]);
  unknown_camera->id = 1005;
  unknown_camera->measurement_times[7] = unknown_camera->measurement_times.at(0);
  unknown_camera->measurements_raw[7] = unknown_camera->measurements_raw.at(0);
  unknown_camera->measurements_norm[7] = unknown_camera->measurements_norm.at(0);

  std::vector<std::shared_ptr<Feature>> features = {usable[4], single,         off_clock,
                                                    usable[5], behind,         outlier,
                                                    usable[6], unknown_camera, usable[7]};
  const std::vector<std::shared_ptr<Feature>> given = features;
  const Eigen::MatrixXd P_before = state->covariance();
  updater.update(state, features);

  const std::vector<std::shared_ptr<Feature>> expected = {usable[4], usable[5], usable[6],
                                                          usable[7]};
  EXPECT_EQ(features, expected);
  for (const auto& f : given)
    EXPECT_TRUE(f->discard) << "feature " << f->id;
  EXPECT_LT(state->covariance().trace(), P_before.trace());
  expect_symmetric_psd(state->covariance());
}

// When nothing survives, the state is not touched at all.
TEST(MsckfUpdateRejection, NoSurvivorLeavesTheStateUnchanged) {
  const Scene scene = make_scene(kClones, 40, 41);
  UpdaterMSCKF updater(UpdaterOptions{}, FeatureInitializerOptions{});
  auto state = perturbed_state(scene, StateOptions{}, 9);
  auto outlier = raw_track(scene, Eigen::Vector3d(5.0, 0.2, -0.1), 2001);
  // A track that jumps 12 px back and forth between frames, as a tracker flipping between two
  // similar corners does: no motion of the clones explains it.
  for (std::size_t k = 0; k < outlier->measurements_raw.at(0).size(); ++k) {
    outlier->measurements_raw.at(0)[k] += Eigen::Vector2f(k % 2 == 0 ? 12.0f : -12.0f, 0.0f);
    outlier->measurements_norm.at(0)[k] =
        scene.cameras.at(0)
            ->undistort_point(Eigen::Vector2d(outlier->measurements_raw.at(0)[k].cast<double>()))
            .cast<float>();
  }
  auto short_track = raw_track(scene, Eigen::Vector3d(5.0, -0.4, 0.3), 2002);
  short_track->clean_invalid_measurements(
      std::vector<double>(scene.times.begin() + 1, scene.times.end()));
  std::vector<std::shared_ptr<Feature>> features = {outlier, short_track};
  const Eigen::MatrixXd P_before = state->covariance();
  std::vector<Eigen::MatrixXd> estimates;
  for (const auto& v : state->variables)
    estimates.push_back(v->estimate());

  updater.update(state, features);
  EXPECT_TRUE(features.empty());
  EXPECT_TRUE(outlier->discard);
  EXPECT_TRUE(short_track->discard);
  EXPECT_TRUE(state->covariance() == P_before);
  for (std::size_t i = 0; i < estimates.size(); ++i) {
    EXPECT_TRUE(state->variables[i]->estimate() == estimates[i]) << "variable " << i;
  }

  std::vector<std::shared_ptr<Feature>> none;
  updater.update(state, none);
  EXPECT_TRUE(state->covariance() == P_before);
}
}  // namespace
}  // namespace zorvex_vio
