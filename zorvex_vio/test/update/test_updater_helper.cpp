#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Dense>

#include "synthetic_scene.hpp"
#include "zorvex_vio/state/landmark.hpp"
#include "zorvex_vio/update/updater_helper.hpp"

namespace zorvex_vio {
namespace {

using testing_support::make_scene;
using testing_support::make_state;
using testing_support::observe;
using testing_support::Scene;
using HelperFeature = UpdaterHelper::UpdaterHelperFeature;

constexpr FeatureRepresentation kAllRepresentations[] = {
    FeatureRepresentation::GlobalXyz,          FeatureRepresentation::GlobalSpherical,
    FeatureRepresentation::AnchoredXyz,        FeatureRepresentation::AnchoredSpherical,
    FeatureRepresentation::AnchoredProjective, FeatureRepresentation::AnchoredDepth};

const char* name_of(FeatureRepresentation r) {
  switch (r) {
    case FeatureRepresentation::GlobalXyz:
      return "GlobalXyz";
    case FeatureRepresentation::GlobalSpherical:
      return "GlobalSpherical";
    case FeatureRepresentation::AnchoredXyz:
      return "AnchoredXyz";
    case FeatureRepresentation::AnchoredSpherical:
      return "AnchoredSpherical";
    case FeatureRepresentation::AnchoredProjective:
      return "AnchoredProjective";
    default:
      return "AnchoredDepth";
  }
}

// The first landmark that both cameras see from every clone.
std::shared_ptr<Feature> fully_observed(const Scene& scene) {
  std::mt19937 rng(3);
  for (std::size_t i = 0; i < scene.landmarks.size(); ++i) {
    auto f = observe(scene, i, 0.7, rng);
    if (f->measurement_times.size() == 2 &&
        f->measurement_times.at(0).size() == scene.poses.size() &&
        f->measurement_times.at(1).size() == scene.poses.size()) {
      return f;
    }
  }
  return nullptr;
}

// Linearization record of landmark `p_G` (slightly off the truth, so that residuals are not
// zero) anchored in camera 0 at the newest clone.
HelperFeature helper_feature(const std::shared_ptr<State>& state, const Feature& f,
                             const Eigen::Vector3d& p_G, FeatureRepresentation representation) {
  HelperFeature out;
  out.id = f.id;
  for (const auto& [cam, times] : f.measurement_times) {
    out.measurement_times[cam] = times;
    out.measurements_raw[cam] = f.measurements_raw.at(cam);
    out.measurements_norm[cam] = f.measurements_norm.at(cam);
  }
  out.representation = representation;
  out.anchor_camera = 0;
  out.anchor_time = state->clones.rbegin()->first;
  const auto& clone = state->clones.rbegin()->second;
  const auto& extrinsics = state->camera_extrinsics.at(0);
  out.position_in_global = p_G;
  out.position_in_global_fej = p_G;
  out.position_in_anchor =
      extrinsics->rotation() * clone->rotation() * (p_G - clone->pos()) + extrinsics->pos();
  out.position_in_anchor_fej = out.position_in_anchor;
  return out;
}

Eigen::VectorXd residual(const std::shared_ptr<State>& state, HelperFeature feature) {
  Eigen::MatrixXd H_f, H_x;
  Eigen::VectorXd res;
  std::vector<std::shared_ptr<Type>> order;
  UpdaterHelper::get_feature_jacobian_full(state, feature, H_f, H_x, res, order);
  return res;
}

// Central differences of the measurement prediction (the negated residual) with respect to
// each error-state component of each variable of `order`, moving the variable with its own
// correction (left-multiplicative for orientations). Intrinsics are pushed into the models.
Eigen::MatrixXd numeric_state_jacobian(const std::shared_ptr<State>& state,
                                       const HelperFeature& feature,
                                       const std::vector<std::shared_ptr<Type>>& order,
                                       double step) {
  const int rows = static_cast<int>(residual(state, feature).size());
  int cols = 0;
  for (const auto& v : order)
    cols += v->error_dim();
  Eigen::MatrixXd H(rows, cols);
  int col = 0;
  for (const auto& v : order) {
    const Eigen::MatrixXd saved = v->estimate();
    std::shared_ptr<CamBase> model;
    for (const auto& [cam, intr] : state->camera_intrinsics) {
      if (intr == v) model = state->camera_models.at(cam);
    }
    for (int j = 0; j < v->error_dim(); ++j, ++col) {
      Eigen::VectorXd r[2];
      for (int s = 0; s < 2; ++s) {
        Eigen::VectorXd dx = Eigen::VectorXd::Zero(v->error_dim());
        dx(j) = s == 0 ? step : -step;
        v->apply_correction(dx);
        if (model) model->set_calibration(v->estimate());
        r[s] = residual(state, feature);
        v->set_estimate(saved);
        if (model) model->set_calibration(saved);
      }
      H.col(col) = -(r[0] - r[1]) / (2.0 * step);
    }
  }
  return H;
}

// The same for the representation parameters, converted to a position by the landmark's own
// parameterization code (an independent path from the Jacobian under test).
Eigen::MatrixXd numeric_feature_jacobian(const std::shared_ptr<State>& state,
                                         const HelperFeature& feature, double step) {
  const bool anchored = is_anchored(feature.representation);
  Landmark landmark(1, feature.representation);
  landmark.set_from_xyz(anchored ? feature.position_in_anchor : feature.position_in_global, false);
  const Eigen::VectorXd lambda = landmark.estimate();
  Eigen::MatrixXd H(residual(state, feature).size(), lambda.size());
  for (int j = 0; j < lambda.size(); ++j) {
    Eigen::VectorXd r[2];
    for (int s = 0; s < 2; ++s) {
      Eigen::VectorXd moved = lambda;
      moved(j) += s == 0 ? step : -step;
      landmark.set_estimate(moved);
      HelperFeature f = feature;
      (anchored ? f.position_in_anchor : f.position_in_global) = landmark.get_xyz(false);
      r[s] = residual(state, f);
    }
    H.col(j) = -(r[0] - r[1]) / (2.0 * step);
  }
  return H;
}

// Pixels go through single precision, so finite differences carry ~1e-4 px of rounding over a
// 2e-3 step; a wrong sign, frame or missing term shows up orders of magnitude above the bound.
double bound(const Eigen::MatrixXd& numeric) {
  return 0.2 + 1e-3 * std::max(1.0, numeric.cwiseAbs().maxCoeff());
}

void expect_close(const Eigen::MatrixXd& analytic, const Eigen::MatrixXd& numeric,
                  const std::string& what) {
  ASSERT_EQ(analytic.rows(), numeric.rows()) << what;
  ASSERT_EQ(analytic.cols(), numeric.cols()) << what;
  EXPECT_LT((analytic - numeric).cwiseAbs().maxCoeff(), bound(numeric))
      << what << "\nanalytic:\n"
      << analytic << "\nnumeric:\n"
      << numeric;
}

struct JacobianCase {
  FeatureRepresentation representation;
  bool extrinsics;
  bool intrinsics;
};

std::vector<JacobianCase> all_jacobian_cases() {
  std::vector<JacobianCase> cases;
  for (const auto r : kAllRepresentations) {
    for (const bool extrinsics : {false, true}) {
      for (const bool intrinsics : {false, true})
        cases.push_back({r, extrinsics, intrinsics});
    }
  }
  return cases;
}

std::string case_name(const ::testing::TestParamInfo<JacobianCase>& info) {
  return std::string(name_of(info.param.representation)) +
         (info.param.extrinsics ? "_Extrinsics" : "") +
         (info.param.intrinsics ? "_Intrinsics" : "");
}

class FeatureJacobian : public ::testing::TestWithParam<JacobianCase> {};

// Jacobians at the current estimate on a distorted stereo pair.
TEST_P(FeatureJacobian, MatchesNumericalDifferentiation) {
  const JacobianCase c = GetParam();
  const Scene scene = make_scene(4, 200, 21);
  StateOptions options;
  options.use_first_estimates = false;
  options.estimate_camera_extrinsics = c.extrinsics;
  options.estimate_camera_intrinsics = c.intrinsics;
  auto state = make_state(scene, options);
  const auto f = fully_observed(scene);
  ASSERT_TRUE(f);
  const Eigen::Vector3d p_G = scene.landmarks[f->id - 1] + Eigen::Vector3d(0.03, -0.02, 0.04);
  HelperFeature feature = helper_feature(state, *f, p_G, c.representation);

  Eigen::MatrixXd H_f, H_x;
  Eigen::VectorXd res;
  std::vector<std::shared_ptr<Type>> order;
  UpdaterHelper::get_feature_jacobian_full(state, feature, H_f, H_x, res, order);
  expect_close(H_x, numeric_state_jacobian(state, feature, order, 1e-3), "H_x");
  expect_close(H_f, numeric_feature_jacobian(state, feature, 1e-3), "H_f");
}

// With first-estimate Jacobians the clone Jacobians (and the feature's) must be those of the
// measurement function at the first estimates, while the residual stays at the current
// estimate. The feature's first estimate is its own: position_in_global_fej, or for anchored
// features position_in_anchor_fej in the anchor clone's first estimate. Both are set well away
// from the current ones (15 % deeper in the anchor, besides the clones' errors), so that
// Jacobians at the current point would fail. The cameras are undistorted so that the
// distortion Jacobian, which is taken at the current projection, is the same at both points.
TEST_P(FeatureJacobian, FirstEstimatesAreTheLinearizationPoint) {
  const JacobianCase c = GetParam();
  const Scene scene = make_scene(4, 200, 21, /*distorted=*/false);
  StateOptions options;
  options.use_first_estimates = true;
  options.estimate_camera_extrinsics = c.extrinsics;
  options.estimate_camera_intrinsics = c.intrinsics;
  auto state = make_state(scene, options);   // estimates moved away below
  auto at_fej = make_state(scene, options);  // estimates = first estimates
  std::mt19937 rng(8);
  std::normal_distribution<double> n(0.0, 1.0);
  for (const auto& [t, clone] : state->clones) {
    Eigen::VectorXd dx(6);
    dx << 0.02 * n(rng), 0.02 * n(rng), 0.02 * n(rng), 0.05 * n(rng), 0.05 * n(rng), 0.05 * n(rng);
    clone->apply_correction(dx);
  }
  const auto f = fully_observed(scene);
  ASSERT_TRUE(f);
  const Eigen::Vector3d p_G = scene.landmarks[f->id - 1] + Eigen::Vector3d(0.03, -0.02, 0.04);
  HelperFeature feature = helper_feature(state, *f, p_G, c.representation);
  feature.position_in_global_fej = p_G + Eigen::Vector3d(-0.05, 0.02, 0.03);
  feature.position_in_anchor_fej =
      1.15 * feature.position_in_anchor + Eigen::Vector3d(0.08, -0.05, 0.0);

  Eigen::MatrixXd H_f, H_x;
  Eigen::VectorXd res;
  std::vector<std::shared_ptr<Type>> order;
  UpdaterHelper::get_feature_jacobian_full(state, feature, H_f, H_x, res, order);
  EXPECT_LT((res - residual(state, feature)).norm(), 1e-12);

  // The same measurement at the first estimates: at_fej's anchor clone is the first estimate
  // of state's, so there position_in_anchor_fej places the point at p_G_lin.
  Eigen::Vector3d p_G_lin = feature.position_in_global_fej;
  if (is_anchored(c.representation)) {
    const auto& clone = at_fej->clones.at(feature.anchor_time);
    const auto& ext = at_fej->camera_extrinsics.at(0);
    p_G_lin = clone->rotation().transpose() * ext->rotation().transpose() *
                  (feature.position_in_anchor_fej - ext->pos()) +
              clone->pos();
  }
  const HelperFeature lin = helper_feature(at_fej, *f, p_G_lin, c.representation);
  std::vector<std::shared_ptr<Type>> lin_order;
  for (const auto& v : order) {
    // Same variables, taken from the state at the first estimates.
    std::shared_ptr<Type> match;
    for (const auto& [t, clone] : state->clones) {
      if (clone == v) match = at_fej->clones.at(t);
    }
    for (const auto& [cam, e] : state->camera_extrinsics) {
      if (e == v) match = at_fej->camera_extrinsics.at(cam);
    }
    for (const auto& [cam, i] : state->camera_intrinsics) {
      if (i == v) match = at_fej->camera_intrinsics.at(cam);
    }
    ASSERT_TRUE(match);
    lin_order.push_back(match);
  }
  const Eigen::MatrixXd numeric = numeric_state_jacobian(at_fej, lin, lin_order, 1e-3);
  const Eigen::MatrixXd numeric_now = numeric_state_jacobian(state, feature, order, 1e-3);
  // The two points are far enough apart for the comparisons below to tell them apart.
  EXPECT_GT((numeric - numeric_now).cwiseAbs().maxCoeff(), 4.0 * bound(numeric));
  const Eigen::MatrixXd numeric_f = numeric_feature_jacobian(at_fej, lin, 1e-3);
  EXPECT_GT((numeric_f - numeric_feature_jacobian(state, feature, 1e-3)).cwiseAbs().maxCoeff(),
            4.0 * bound(numeric_f));
  int col = 0;
  for (const auto& v : order) {
    const bool intrinsic = v->error_dim() == 8;
    // Intrinsic Jacobians are taken at the current projection.
    expect_close(H_x.middleCols(col, v->error_dim()),
                 (intrinsic ? numeric_now : numeric).middleCols(col, v->error_dim()),
                 "H_x block at column " + std::to_string(col));
    col += v->error_dim();
  }
  expect_close(H_f, numeric_f, "H_f");
}

INSTANTIATE_TEST_SUITE_P(AllRepresentations, FeatureJacobian,
                         ::testing::ValuesIn(all_jacobian_cases()), case_name);

// Column layout: per camera its calibration first, then the clones in measurement order.
TEST(FeatureJacobianLayout, CalibrationPrecedesClonesAndSizesAdd) {
  const Scene scene = make_scene(3, 200, 21);
  for (const bool calibrate : {false, true}) {
    StateOptions options;
    options.estimate_camera_extrinsics = calibrate;
    options.estimate_camera_intrinsics = calibrate;
    auto state = make_state(scene, options);
    auto f = fully_observed(scene);
    ASSERT_TRUE(f);
    HelperFeature feature =
        helper_feature(state, *f, scene.landmarks[f->id - 1], FeatureRepresentation::GlobalXyz);
    feature.measurement_times.erase(1);
    feature.measurements_raw.erase(1);
    feature.measurements_norm.erase(1);
    Eigen::MatrixXd H_f, H_x;
    Eigen::VectorXd res;
    std::vector<std::shared_ptr<Type>> order;
    UpdaterHelper::get_feature_jacobian_full(state, feature, H_f, H_x, res, order);
    EXPECT_EQ(H_f.rows(), 6);
    EXPECT_EQ(H_f.cols(), 3);
    EXPECT_EQ(H_x.cols(), calibrate ? 32 : 18);
    std::vector<std::shared_ptr<Type>> expected;
    if (calibrate) {
      expected.push_back(state->camera_extrinsics.at(0));
      expected.push_back(state->camera_intrinsics.at(0));
    }
    for (const auto& [t, clone] : state->clones)
      expected.push_back(clone);
    EXPECT_EQ(order, expected);
    UpdaterHelper::nullspace_project_inplace(H_f, H_x, res);
    EXPECT_EQ(H_x.rows(), 3);
    EXPECT_EQ(res.size(), 3);
  }
}

// A random system with the structure of a feature measurement.
struct System {
  Eigen::MatrixXd H_f, H_x;
  Eigen::VectorXd r;
};

System random_system(int rows, int feature_cols, int state_cols, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, 1.0);
  const auto random = [&](int r, int c) {
    Eigen::MatrixXd m(r, c);
    for (int i = 0; i < m.size(); ++i)
      m.data()[i] = n(rng);
    return m;
  };
  return {random(rows, feature_cols), random(rows, state_cols), random(rows, 1)};
}

// Projection onto the left null space of H_f: the feature must drop out entirely (adding any
// H_f * df to the residual changes nothing), and nothing else may be lost (the projected
// information equals that of the explicit projector I - H_f (H_f^T H_f)^-1 H_f^T).
TEST(NullspaceProjection, RemovesTheFeatureAndKeepsTheRest) {
  for (const int feature_cols : {1, 3}) {
    for (const int rows : {4, 6, 22}) {
      System s = random_system(rows, feature_cols, 12, 100 + rows);
      const Eigen::MatrixXd projector =
          Eigen::MatrixXd::Identity(rows, rows) -
          s.H_f * (s.H_f.transpose() * s.H_f).inverse() * s.H_f.transpose();

      System moved = s;
      moved.r += s.H_f * Eigen::VectorXd::LinSpaced(feature_cols, 2.0, -3.0);
      UpdaterHelper::nullspace_project_inplace(s.H_f, s.H_x, s.r);
      UpdaterHelper::nullspace_project_inplace(moved.H_f, moved.H_x, moved.r);
      const std::string what = std::to_string(rows) + "x" + std::to_string(feature_cols);
      ASSERT_EQ(s.H_x.rows(), rows - feature_cols) << what;
      ASSERT_EQ(s.r.size(), rows - feature_cols) << what;
      EXPECT_LT((moved.r - s.r).norm(), 1e-9 * moved.r.norm()) << what;

      const System original = random_system(rows, feature_cols, 12, 100 + rows);
      EXPECT_LT(
          (s.H_x.transpose() * s.H_x - original.H_x.transpose() * projector * original.H_x).norm(),
          1e-9 * s.H_x.squaredNorm())
          << what;
      EXPECT_LT(
          (s.H_x.transpose() * s.r - original.H_x.transpose() * projector * original.r).norm(),
          1e-9 * s.H_x.norm() * s.r.norm())
          << what;
    }
  }
}

// Compression keeps H^T H and H^T r; short systems are untouched; rows that are already zero
// (as in a stacked update where features touch different clones) do not disturb it.
TEST(MeasurementCompression, KeepsTheInformation) {
  struct Case {
    int rows, cols;
    bool sparse;
  };
  for (const Case c : {Case{5, 10, false}, Case{10, 10, false}, Case{12, 10, false},
                       Case{60, 10, false}, Case{60, 24, true}}) {
    System s = random_system(c.rows, 1, c.cols, 7 + c.rows);
    if (c.sparse) {
      // Blocks of rows touching disjoint column blocks.
      for (int i = 0; i < c.rows; ++i) {
        for (int j = 0; j < c.cols; ++j) {
          if ((i / 20) != (j / 8)) s.H_x(i, j) = 0.0;
        }
      }
    }
    const Eigen::MatrixXd H = s.H_x;
    const Eigen::VectorXd r = s.r;
    UpdaterHelper::measurement_compress_inplace(s.H_x, s.r);
    const std::string what = std::to_string(c.rows) + "x" + std::to_string(c.cols);
    if (c.rows <= c.cols) {
      EXPECT_EQ(s.H_x, H) << what;
      EXPECT_EQ(s.r, r) << what;
      continue;
    }
    ASSERT_EQ(s.H_x.rows(), c.cols) << what;
    ASSERT_EQ(s.r.size(), c.cols) << what;
    EXPECT_TRUE(s.H_x.isUpperTriangular(1e-12)) << what;
    EXPECT_LT((s.H_x.transpose() * s.H_x - H.transpose() * H).norm(), 1e-10 * H.squaredNorm())
        << what;
    EXPECT_LT((s.H_x.transpose() * s.r - H.transpose() * r).norm(), 1e-10 * H.norm() * r.norm())
        << what;
  }
}

}  // namespace
}  // namespace zorvex_vio
