#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Dense>
#include <opencv2/core/utility.hpp>

#include "synthetic_scene.hpp"
#include "zorvex_vio/state/vec.hpp"
#include "zorvex_vio/update/feature_linear_system.hpp"
#include "zorvex_vio/update/information_stack.hpp"
#include "zorvex_vio/update/updater_helper.hpp"
#include "zorvex_vio/update/updater_msckf.hpp"

namespace zorvex_vio {
namespace {

using testing_support::make_scene;
using testing_support::make_state;
using testing_support::observe;

// A rows x cols matrix of draws from `normal`.
Eigen::MatrixXd random_matrix(int rows, int cols, std::mt19937& rng,
                              std::normal_distribution<double>& normal) {
  Eigen::MatrixXd m(rows, cols);
  for (int i = 0; i < m.size(); ++i)
    m.data()[i] = normal(rng);
  return m;
}

struct LinearizationCase {
  FeatureRepresentation representation;
  bool extrinsics;
  bool intrinsics;
};

// The Jacobians of track `f` at the point `p_G` in the given representation, anchored (when it
// is) at the newest measurement of the first camera.
void linearize(const std::shared_ptr<State>& state, const Feature& f,
               FeatureRepresentation representation, const Eigen::Vector3d& p_G,
               Eigen::MatrixXd& H_f, Eigen::MatrixXd& H_x, Eigen::VectorXd& res,
               std::vector<std::shared_ptr<Type>>& order) {
  UpdaterHelper::UpdaterHelperFeature feature;
  for (const auto& [cam, times] : f.measurement_times) {
    feature.measurement_times[cam] = times;
    feature.measurements_raw[cam] = f.measurements_raw.at(cam);
    feature.measurements_norm[cam] = f.measurements_norm.at(cam);
  }
  feature.representation = representation;
  feature.anchor_camera = f.measurement_times.begin()->first;
  feature.anchor_time = f.measurement_times.begin()->second.back();
  const auto& anchor = state->clones.at(feature.anchor_time);
  const auto& ext = state->camera_extrinsics.at(feature.anchor_camera);
  // The same point p_G at both estimates: in the anchor frame of the current anchor clone and
  // in that of its first estimate.
  feature.position_in_global = feature.position_in_global_fej = p_G;
  feature.position_in_anchor =
      ext->rotation() * anchor->rotation() * (p_G - anchor->pos()) + ext->pos();
  feature.position_in_anchor_fej =
      ext->rotation() * anchor->rotation_fej() * (p_G - anchor->pos_fej()) + ext->pos();
  UpdaterHelper::get_feature_jacobian_full(state, feature, H_f, H_x, res, order);
}

// The sparse, information-form removal of the feature must give exactly what the dense Givens
// null-space projection gives: the same gating statistic and the same information, for every
// representation and with calibration variables (blocks of other widths, dense in all rows).
TEST(FeatureLinearSystem, MatchesTheNullSpaceProjection) {
  const auto scene = make_scene(11, 40, 11);
  for (const LinearizationCase c :
       {LinearizationCase{FeatureRepresentation::GlobalXyz, false, false},
        LinearizationCase{FeatureRepresentation::AnchoredSpherical, false, false},
        LinearizationCase{FeatureRepresentation::AnchoredProjective, true, true},
        LinearizationCase{FeatureRepresentation::GlobalSpherical, true, false}}) {
    StateOptions options;
    options.estimate_camera_extrinsics = c.extrinsics;
    options.estimate_camera_intrinsics = c.intrinsics;
    auto state = make_state(scene, options);
    // A dense, well-conditioned covariance with correlations everywhere.
    std::mt19937 rng(5);
    std::normal_distribution<double> n(0.0, 1.0);
    const int N = state->max_covariance_size();
    Eigen::MatrixXd A(N, N);
    for (int i = 0; i < A.size(); ++i)
      A.data()[i] = 1e-2 * n(rng);
    state->mutable_covariance() = A * A.transpose() + 1e-4 * Eigen::MatrixXd::Identity(N, N);

    int checked = 0;
    for (std::size_t i = 0; i < scene.landmarks.size() && checked < 5; ++i) {
      const auto f = observe(scene, i, 1.0, rng);
      int measurements = 0;
      for (const auto& [cam, times] : f->measurement_times)
        measurements += static_cast<int>(times.size());
      if (measurements < 4) continue;
      ++checked;

      // Slightly off the true point, so that the residual is not zero.
      const Eigen::Vector3d p_G = scene.landmarks[i] + Eigen::Vector3d(0.02, -0.01, 0.03);
      Eigen::MatrixXd H_f, H_x;
      Eigen::VectorXd res;
      std::vector<std::shared_ptr<Type>> order;
      linearize(state, *f, c.representation, p_G, H_f, H_x, res, order);
      const FeatureLinearSystem system(H_f, H_x, res, order);

      // Reference: Givens projection, then the dense statistic and information.
      UpdaterHelper::nullspace_project_inplace(H_f, H_x, res);
      ASSERT_EQ(system.dof(), res.size());
      const double sigma2 = 1.5;
      Eigen::MatrixXd S =
          H_x * StateHelper::get_marginal_covariance(state, order) * H_x.transpose();
      S.diagonal().array() += sigma2;
      const double chi2 = res.dot(S.ldlt().solve(res));
      const std::string what =
          std::to_string(static_cast<int>(c.representation)) + " feature " + std::to_string(i);
      EXPECT_NEAR(system.chi_squared(state->covariance(), sigma2), chi2, 1e-8 * (1.0 + chi2))
          << what;

      InformationStack stack(N);
      ASSERT_TRUE(system.add_marginal_information(stack)) << what;
      const Eigen::MatrixXd Lambda = H_x.transpose() * H_x;
      const Eigen::VectorXd g = H_x.transpose() * res;
      const int n = static_cast<int>(Lambda.rows());
      // One system placed into an empty stack keeps its own column order.
      EXPECT_LT((stack.information_matrix().topLeftCorner(n, n) - Lambda).norm(),
                1e-9 * Lambda.norm())
          << what;
      EXPECT_LT((stack.information_vector().head(n) - g).norm(), 1e-9 * (1.0 + g.norm())) << what;

      // In a stack that holds the same variables in another order, every block lands at its
      // variables' columns.
      InformationStack reordered(N);
      reordered.place(std::vector<std::shared_ptr<Type>>(order.rbegin(), order.rend()));
      ASSERT_TRUE(system.add_marginal_information(reordered)) << what;
      const std::vector<int> at = reordered.place(order);
      int row = 0;
      for (std::size_t a = 0; a < order.size(); ++a) {
        const int da = order[a]->error_dim();
        EXPECT_LT((reordered.information_vector().segment(at[a], da) - g.segment(row, da)).norm(),
                  1e-9 * (1.0 + g.norm()))
            << what;
        int col = 0;
        for (std::size_t b = 0; b < order.size(); ++b) {
          const int db = order[b]->error_dim();
          EXPECT_LT((reordered.information_matrix().block(at[a], at[b], da, db) -
                     Lambda.block(row, col, da, db))
                        .norm(),
                    1e-9 * Lambda.norm())
              << what;
          col += db;
        }
        row += da;
      }
    }
    EXPECT_EQ(checked, 5);
  }
}

// Removing the feature leaves the same system whatever its representation: every
// representation's H_f spans the same columns, and an anchored feature's anchor terms lie in
// them. The MSCKF update relies on this to linearize every track in the global form. Checked at
// first estimates that differ from the estimates, and with the calibration in the state.
TEST(FeatureLinearSystem, RemovedFeatureDoesNotDependOnItsRepresentation) {
  const auto scene = make_scene(11, 40, 12);
  for (const bool calibration : {false, true}) {
    StateOptions options;
    options.estimate_camera_extrinsics = calibration;
    options.estimate_camera_intrinsics = calibration;
    auto state = make_state(scene, options);
    std::mt19937 rng(6);
    std::normal_distribution<double> n(0.0, 1.0);
    for (const auto& [t, clone] : state->clones) {
      Eigen::VectorXd dx(6);
      for (int k = 0; k < 6; ++k)
        dx(k) = 3e-3 * n(rng);
      clone->apply_correction(dx);  // the first estimates stay where they were
    }
    const int N = state->max_covariance_size();
    state->mutable_covariance() = 1e-4 * Eigen::MatrixXd::Identity(N, N);

    int checked = 0;
    for (std::size_t i = 0; i < scene.landmarks.size() && checked < 4; ++i) {
      const auto f = observe(scene, i, 1.0, rng);
      if (f->measurement_times.size() < 2) continue;  // stereo tracks: two cameras
      ++checked;
      const Eigen::Vector3d p_G = scene.landmarks[i] + Eigen::Vector3d(-0.01, 0.02, 0.01);

      // The global-position system is the reference; its variables are placed first, so that
      // the stacks of all representations share their columns.
      Eigen::MatrixXd H_f, H_x;
      Eigen::VectorXd res;
      std::vector<std::shared_ptr<Type>> reference_order;
      linearize(state, *f, FeatureRepresentation::GlobalXyz, p_G, H_f, H_x, res, reference_order);
      const FeatureLinearSystem reference(H_f, H_x, res, reference_order);
      InformationStack expected(N);
      ASSERT_TRUE(reference.add_marginal_information(expected));
      const double chi2 = reference.chi_squared(state->covariance(), 1.0);

      for (const FeatureRepresentation representation :
           {FeatureRepresentation::GlobalSpherical, FeatureRepresentation::AnchoredXyz,
            FeatureRepresentation::AnchoredSpherical, FeatureRepresentation::AnchoredProjective}) {
        std::vector<std::shared_ptr<Type>> order;
        linearize(state, *f, representation, p_G, H_f, H_x, res, order);
        const FeatureLinearSystem system(H_f, H_x, res, order);
        InformationStack stack(N);
        stack.place(reference_order);
        ASSERT_TRUE(system.add_marginal_information(stack));
        const std::string what = std::to_string(static_cast<int>(representation)) +
                                 (calibration ? " with calibration" : "") + ", feature " +
                                 std::to_string(i);
        EXPECT_NEAR(system.chi_squared(state->covariance(), 1.0), chi2, 1e-7 * (1.0 + chi2))
            << what;
        EXPECT_LT((stack.information_matrix() - expected.information_matrix()).norm(),
                  1e-8 * expected.information_matrix().norm())
            << what;
        EXPECT_LT((stack.information_vector() - expected.information_vector()).norm(),
                  1e-8 * (1.0 + expected.information_vector().norm()))
            << what;
      }
    }
    EXPECT_EQ(checked, 4);
  }
}

TEST(FeatureLinearSystem, RefusesMismatchedSizes) {
  const std::vector<std::shared_ptr<Type>> order = {std::make_shared<Vec>(6)};
  EXPECT_THROW(FeatureLinearSystem(Eigen::MatrixXd::Ones(5, 3), Eigen::MatrixXd::Ones(5, 6),
                                   Eigen::VectorXd::Ones(5), order),
               std::invalid_argument);
  EXPECT_THROW(FeatureLinearSystem(Eigen::MatrixXd::Ones(6, 3), Eigen::MatrixXd::Ones(6, 5),
                                   Eigen::VectorXd::Ones(6), order),
               std::invalid_argument);
  // A feature that takes up every row leaves nothing to test.
  const FeatureLinearSystem tiny(Eigen::MatrixXd::Random(2, 3), Eigen::MatrixXd::Random(2, 6),
                                 Eigen::VectorXd::Ones(2), order);
  EXPECT_EQ(tiny.dof(), 0);
}

// The compressed system carries the summed information, placed by variable identity, and
// leaves out directions without information (here a variable no row sees).
TEST(InformationStack, CompressesSummedSystemsAndDropsUnobservedDirections) {
  std::mt19937 rng(9);
  std::normal_distribution<double> n(0.0, 1.0);
  const auto random = [&](int r, int c) { return random_matrix(r, c, rng, n); };
  const auto a = std::make_shared<Vec>(3), b = std::make_shared<Vec>(2),
             unseen = std::make_shared<Vec>(4);
  a->set_covariance_index(0);
  b->set_covariance_index(3);
  unseen->set_covariance_index(5);

  // Two systems over (a, unseen) and (b, a); `unseen` has zero columns.
  Eigen::MatrixXd H1 = random(7, 7);
  H1.rightCols(4).setZero();
  const Eigen::VectorXd r1 = random(7, 1);
  const Eigen::MatrixXd H2 = random(6, 5);
  const Eigen::VectorXd r2 = random(6, 1);

  InformationStack stack(9);
  stack.add({a, unseen}, H1.transpose() * H1, H1.transpose() * r1);
  stack.add({b, a}, H2.transpose() * H2, H2.transpose() * r2);
  EXPECT_THROW(stack.add({a}, Eigen::MatrixXd::Identity(2, 2), Eigen::VectorXd::Zero(2)),
               std::invalid_argument);
  EXPECT_THROW(stack.add({std::make_shared<Vec>(1)}, Eigen::MatrixXd::Identity(1, 1),
                         Eigen::VectorXd::Zero(1)),
               std::invalid_argument);  // no room left

  // The same information written out densely in the stack's order (a, unseen, b).
  Eigen::MatrixXd H(13, 9);
  H.setZero();
  H.topLeftCorner(7, 7) = H1;
  H.block(7, 7, 6, 2) = H2.leftCols(2);
  H.block(7, 0, 6, 3) = H2.rightCols(3);
  Eigen::VectorXd r(13);
  r << r1, r2;

  Eigen::MatrixXd Hc;
  Eigen::VectorXd rc;
  std::vector<std::shared_ptr<Type>> order;
  ASSERT_TRUE(stack.compressed(Hc, rc, order));
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], a);
  EXPECT_EQ(order[1], unseen);
  EXPECT_EQ(order[2], b);
  EXPECT_EQ(Hc.rows(), 5);  // nine columns, four of them unseen
  EXPECT_LT((Hc.transpose() * Hc - H.transpose() * H).norm(), 1e-10 * H.squaredNorm());
  EXPECT_LT((Hc.transpose() * rc - H.transpose() * r).norm(), 1e-10 * H.norm() * r.norm());

  InformationStack empty(4);
  EXPECT_FALSE(empty.compressed(Hc, rc, order));
  EXPECT_TRUE(order.empty());
}

// Deferred Gram products land at their variables' columns, also for variables placed after
// them, and travel with a stack that is added to another one (placed alike or not).
TEST(InformationStack, DeferredGramProductsAreApplied) {
  std::mt19937 rng(10);
  std::normal_distribution<double> n(0.0, 1.0);
  const auto random = [&](int r, int c) { return random_matrix(r, c, rng, n); };
  const auto a = std::make_shared<Vec>(3), b = std::make_shared<Vec>(2),
             c = std::make_shared<Vec>(4);
  const Eigen::MatrixXd Y1 = random(3, 5), Y2 = random(2, 7);  // over (b, a) and (c, a)
  const Eigen::MatrixXd D = random(9, 9);

  // Expected, in the order (b, a, c): D D^T - Y1^T Y1 - Y2^T Y2 at the variables' columns.
  Eigen::MatrixXd expected = D * D.transpose();
  Eigen::MatrixXd Y1_full = Eigen::MatrixXd::Zero(3, 9), Y2_full = Eigen::MatrixXd::Zero(2, 9);
  Y1_full.leftCols(5) = Y1;
  Y2_full.block(0, 5, 2, 4) = Y2.leftCols(4);
  Y2_full.block(0, 2, 2, 3) = Y2.rightCols(3);
  expected -= Y1_full.transpose() * Y1_full + Y2_full.transpose() * Y2_full;

  InformationStack first(9);
  first.subtract_gram({b, a}, Y1.transpose());
  first.add({b, a, c}, D * D.transpose(), Eigen::VectorXd::Zero(9));  // c placed after
  first.subtract_gram({c, a}, Y2.transpose());
  EXPECT_THROW(first.subtract_gram({a}, Eigen::MatrixXd::Ones(2, 1)), std::invalid_argument);

  InformationStack alike(9), other_order(9);
  alike.place({b, a, c});
  alike.add(first);
  other_order.place({c, b, a});
  other_order.add(first);
  const Eigen::MatrixXd from_first = first.information_matrix();
  EXPECT_LT((from_first - expected).norm(), 1e-12 * expected.norm());
  EXPECT_LT((alike.information_matrix() - expected).norm(), 1e-12 * expected.norm());
  // In (c, b, a) order: the expected matrix permuted.
  Eigen::PermutationMatrix<Eigen::Dynamic> to_other(9);
  const std::vector<int> new_index = {4, 5, 6, 7, 8, 0, 1, 2, 3};  // b, a, c -> c, b, a
  for (int i = 0; i < 9; ++i)
    to_other.indices()(i) = new_index[static_cast<std::size_t>(i)];
  const Eigen::MatrixXd permuted = to_other * expected * to_other.transpose();
  EXPECT_LT((other_order.information_matrix() - permuted).norm(), 1e-12 * expected.norm());
}

// The per-feature work runs on worker threads; the update must not depend on their number.
TEST(MsckfUpdateThreads, ResultDoesNotDependOnTheThreadCount) {
  const auto scene = make_scene(11, 120, 4);
  std::mt19937 rng(8);
  std::vector<std::shared_ptr<Feature>> tracks;
  for (std::size_t i = 0; i < scene.landmarks.size(); ++i)
    tracks.push_back(observe(scene, i, 1.0, rng));

  const int previous = cv::getNumThreads();
  std::vector<Eigen::MatrixXd> covariances;
  for (const int threads : {1, 2, 4}) {
    cv::setNumThreads(threads);
    auto state = make_state(scene, StateOptions{});
    state->mutable_covariance().diagonal().array() += 1e-4;
    for (const auto& [t, clone] : state->clones) {
      Eigen::VectorXd dx = Eigen::VectorXd::Constant(6, 2e-3);
      clone->apply_correction(dx);
    }
    std::vector<std::shared_ptr<Feature>> features;
    for (const auto& f : tracks)
      features.push_back(std::make_shared<Feature>(*f));
    UpdaterMSCKF updater(UpdaterOptions{}, FeatureInitializerOptions{});
    updater.update(state, features);
    EXPECT_GT(features.size(), 50u);
    covariances.push_back(state->covariance());
  }
  cv::setNumThreads(previous);
  EXPECT_EQ(covariances[0], covariances[1]);
  EXPECT_EQ(covariances[0], covariances[2]);
}

}  // namespace
}  // namespace zorvex_vio
