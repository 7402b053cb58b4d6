// StateHelper's covariance operations checked against the dense textbook formulas on a state
// with clones and calibration variables, and the fatal checks that guard the filter state.

#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Eigen/Cholesky>
#include <Eigen/LU>
#include <Eigen/QR>

#include "zorvex_vio/base/chi_squared_table.hpp"
#include "zorvex_vio/feat/cam_radtan.hpp"
#include "zorvex_vio/state/quat_ops.hpp"
#include "zorvex_vio/state/state.hpp"
#include "zorvex_vio/state/state_helper.hpp"

namespace zorvex_vio {
namespace {

using Order = StateHelper::Order;

// Fills the matrix in storage order from the caller's generator, so adding or moving a call
// changes the numbers that later calls in the same test receive.
Eigen::MatrixXd random_matrix(int rows, int cols, std::mt19937& rng) {
  std::normal_distribution<double> normal(0.0, 1.0);
  Eigen::MatrixXd M(rows, cols);
  for (int i = 0; i < M.size(); ++i)
    M.data()[i] = normal(rng);
  return M;
}

// A * A^T is symmetric with no negative eigenvalue, and dividing by n keeps its diagonal around 1
// for every size. The added 0.05 lifts the eigenvalues to at least 0.05, so tests can invert the
// result.
Eigen::MatrixXd random_spd(int n, std::mt19937& rng) {
  const Eigen::MatrixXd A = random_matrix(n, n, rng);
  return A * A.transpose() / n + 0.05 * Eigen::MatrixXd::Identity(n, n);
}

/// Dense matrix with the columns of `H` (stacked layout of `order`) placed at the state's
/// covariance columns.
Eigen::MatrixXd full_jacobian(const State& state, const Order& order, const Eigen::MatrixXd& H) {
  // Columns of variables that are not in the order stay zero, which says that the measurement does
  // not depend on them.
  Eigen::MatrixXd full = Eigen::MatrixXd::Zero(H.rows(), state.covariance().cols());
  int offset = 0;
  for (const auto& v : order) {
    // With the order {time offset, first clone}, column 0 of H goes to column 15 and columns 1 to
    // 6 go to columns 22 to 27.
    full.middleCols(v->covariance_index(), v->error_dim()) = H.middleCols(offset, v->error_dim());
    offset += v->error_dim();
  }
  return full;
}

/// A state with the IMU (0-14), the time offset (15), one camera pose (16-21) and `clones`
/// clones, with a random dense covariance and non-trivial estimates.
class StateHelperTest : public ::testing::Test {
 protected:
  // The three options set here override whatever the caller passed, because the tests rely on the
  // fixed rows 15 and 16 to 21. Other options, such as max_clones, are kept.
  std::shared_ptr<State> make_state(int clones, StateOptions options = StateOptions()) {
    options.estimate_time_offset = true;
    options.estimate_camera_extrinsics = true;
    options.camera_count = 1;
    auto state = std::make_shared<State>(options);
    // The estimate has 16 numbers for 15 error rows, since the orientation is stored as a
    // four-number quaternion but has a three-dimensional error.
    Eigen::Matrix<double, 16, 1> x;
    x << rotation_to_quat(so3_exp(Eigen::Vector3d(0.2, -0.1, 0.7))), 1.0, 2.0, 3.0, 0.3, -0.2, 0.1,
        0.01, 0.02, -0.01, 0.1, 0.0, -0.1;
    state->imu->set_estimate(x);
    state->imu->set_first_estimate(x);
    state->camera_time_offset->set_estimate(Eigen::VectorXd::Constant(1, 0.004));
    state->timestamp = 1.0;
    // Clones are keyed by the timestamp, so it must advance between calls. It also ends 0.05 past
    // the newest clone, which leaves a free key for tests that add another one.
    for (int i = 0; i < clones; ++i) {
      StateHelper::augment_clone(state, Eigen::Vector3d(0.1, -0.2, 0.3));
      state->timestamp += 0.05;
    }
    // Set after the clones are added, since cloning gives the new rows an exact dependence on
    // existing ones and a singular matrix. Replacing the whole covariance makes it invertible and
    // correlates every pair of variables.
    state->mutable_covariance() = random_spd(state->max_covariance_size(), rng_);
    return state;
  }

  // The fixed seed makes failures repeatable. Each test gets a new fixture and therefore starts
  // from the same sequence.
  std::mt19937 rng_{12345u};
};

TEST_F(StateHelperTest, MarginalCovarianceGathersBlocksInOrderLayout) {
  const auto state = make_state(2);
  // The order differs from the one in the covariance, and velocity is only a part of the IMU
  // variable, so both reordering and sub-variable lookup are exercised.
  const Order order{state->camera_extrinsics.at(0), state->imu->velocity(),
                    state->camera_time_offset};
  const Eigen::MatrixXd M = StateHelper::get_marginal_covariance(state, order);
  ASSERT_EQ(M.rows(), 10);
  // Covariance row behind each row of M: the camera pose, then velocity, then the time offset.
  // M(0, 9), for instance, must equal P(16, 15).
  const int rows[] = {16, 17, 18, 19, 20, 21, 6, 7, 8, 15};
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j)
      EXPECT_EQ(M(i, j), state->covariance()(rows[i], rows[j]));
  }
  EXPECT_EQ(StateHelper::get_marginal_covariance(state, {}).size(), 0);
  EXPECT_EQ(StateHelper::get_full_covariance(state), state->covariance());
}

// The given blocks land at the variables' rows; the result is symmetric, taken from the part
// of the given matrix that falls above P's diagonal.
TEST_F(StateHelperTest, InitialCovarianceIsPlacedAndMirrored) {
  const auto state = make_state(0);
  // The camera comes before the offset here but after it in the state. Their cross terms in row 6
  // of the given matrix are thus below its own diagonal yet land above P's, which shows whose
  // triangle counts.
  const Order order{state->camera_extrinsics.at(0), state->camera_time_offset};
  const Eigen::MatrixXd given = random_matrix(7, 7, rng_);  // deliberately not symmetric
  StateHelper::set_initial_covariance(state, given, order);
  const Eigen::MatrixXd& P = state->covariance();
  EXPECT_EQ(P, P.transpose());
  EXPECT_EQ(P.block(16, 16, 6, 6).triangularView<Eigen::Upper>().toDenseMatrix(),
            given.block(0, 0, 6, 6).triangularView<Eigen::Upper>().toDenseMatrix());
  // Time offset (row 15) against the camera pose (16..21) lies above the diagonal.
  EXPECT_EQ(P.block(15, 16, 1, 6), given.block(6, 0, 1, 6));
  EXPECT_EQ(P.block(16, 15, 6, 1), given.block(6, 0, 1, 6).transpose());
  EXPECT_EQ(P(15, 15), given(6, 6));
}

// P' = Phi_full P Phi_full^T + Q_full, where Phi_full is the identity except for the rows of the
// new block and Q_full holds Q (read from its upper triangle) on the new block.
TEST_F(StateHelperTest, PropagationMatchesDenseFormula) {
  // The orders are functions because they must hold the variables of the state that each case
  // creates for itself.
  struct Case {
    std::string name;
    std::function<Order(const State&)> new_order, old_order;
  };
  const std::vector<Case> cases = {
      {"imu_to_imu", [](const State& s) { return Order{s.imu}; },
       [](const State& s) { return Order{s.imu}; }},
      {"imu_and_camera_to_imu", [](const State& s) { return Order{s.imu}; },
       [](const State& s) {
         return Order{s.imu, s.camera_extrinsics.at(0)};
       }},
      {"offset_and_camera_reordered",
       [](const State& s) {
         return Order{s.camera_time_offset, s.camera_extrinsics.at(0)};
       },
       [](const State& s) {
         return Order{s.camera_extrinsics.at(0), s.camera_time_offset};
       }},
  };
  for (const Case& c : cases) {
    const auto state = make_state(2);
    const Order order_new = c.new_order(*state);
    const Order order_old = c.old_order(*state);
    int m = 0, n = 0;
    for (const auto& v : order_new)
      m += v->error_dim();
    for (const auto& v : order_old)
      n += v->error_dim();
    // Phi is rectangular when the old order is longer: the second case has 15 rows and 21 columns,
    // and its camera columns hold only the random part.
    const Eigen::MatrixXd Phi = Eigen::MatrixXd::Identity(m, n) + 0.3 * random_matrix(m, n, rng_);
    Eigen::MatrixXd Q = random_spd(m, rng_);
    Eigen::MatrixXd Q_garbage = Q;
    // Only the upper triangle of the noise may be read. The lower one gets values about a thousand
    // times larger, so any use of it would show clearly in the result.
    Q_garbage.triangularView<Eigen::StrictlyLower>() = 1e3 * random_matrix(m, m, rng_);

    const int N = state->max_covariance_size();
    // The new order covers adjacent rows, so its first index and total size describe the whole
    // block. In the third case that is row 15 with 7 rows, the offset followed by the camera.
    const int s = order_new.front()->covariance_index();
    Eigen::MatrixXd Phi_full = Eigen::MatrixXd::Identity(N, N);
    Phi_full.middleRows(s, m) = full_jacobian(*state, order_old, Phi);
    Eigen::MatrixXd Q_full = Eigen::MatrixXd::Zero(N, N);
    Q_full.block(s, s, m, m) = Q;
    // Computed before the call, which overwrites the covariance that the formula starts from.
    const Eigen::MatrixXd expected = Phi_full * state->covariance() * Phi_full.transpose() + Q_full;

    EXPECT_TRUE(StateHelper::EKFPropagation(state, order_new, order_old, Phi, Q_garbage));
    EXPECT_TRUE(state->covariance().isApprox(expected, 1e-12)) << c.name;
  }
}

// The update equals the dense Kalman update, corrects variables that H does not touch through
// their cross-covariance, and keeps P symmetric.
TEST_F(StateHelperTest, UpdateMatchesDenseKalmanUpdate) {
  const auto state = make_state(3);
  // Clones are ordered by time, so these are the oldest and the newest of the three. H has columns
  // for the first only; the second can move only through its correlation.
  const auto& touched_clone = state->clones.begin()->second;
  const auto& untouched_clone = state->clones.rbegin()->second;
  const Order order{state->camera_time_offset, touched_clone};
  const int m = 5;
  const Eigen::MatrixXd H = random_matrix(m, 7, rng_);
  const Eigen::VectorXd r = 0.1 * random_matrix(m, 1, rng_);
  const Eigen::MatrixXd R = 0.2 * Eigen::MatrixXd::Identity(m, m);

  // A copy is needed here, as covariance() would otherwise show the values after the update.
  const Eigen::MatrixXd P = state->covariance();
  const Eigen::MatrixXd H_full = full_jacobian(*state, order, H);
  const Eigen::MatrixXd S = H_full * P * H_full.transpose() + R;
  const Eigen::MatrixXd K = P * H_full.transpose() * S.inverse();
  const Eigen::MatrixXd P_expected = P - K * S * K.transpose();
  const Eigen::VectorXd dx = K * r;
  const double offset_before = state->camera_time_offset->estimate()(0, 0);
  const Eigen::Vector4d q_before = untouched_clone->quat();
  const Eigen::Vector3d p_before = untouched_clone->pos();
  const Eigen::Vector3d v_before = state->imu->vel();

  ASSERT_TRUE(StateHelper::EKFUpdate(state, order, H, r, R));
  EXPECT_TRUE(state->covariance().isApprox(P_expected, 1e-10));
  // Symmetry is compared exactly, unlike the values above, so rounding must not make the two
  // triangles differ.
  EXPECT_EQ(state->covariance(), state->covariance().transpose());
  // dx is laid out like the covariance, so entry 15 is the correction of the time offset.
  EXPECT_NEAR(state->camera_time_offset->estimate()(0, 0), offset_before + dx(15), 1e-14);
  const int c = untouched_clone->covariance_index();
  // A clone's error holds orientation in its first three rows and position in the next three.
  // Position is corrected by addition, while the quaternion below needs the small-angle update.
  EXPECT_TRUE(untouched_clone->pos().isApprox(p_before + dx.segment<3>(c + 3), 1e-14));
  EXPECT_TRUE(
      untouched_clone->quat().isApprox(quat_small_angle_update(q_before, dx.segment<3>(c)), 1e-14));
  EXPECT_TRUE(state->imu->vel().isApprox(v_before + dx.segment<3>(6), 1e-14));
}

TEST_F(StateHelperTest, UpdateRefusesNonFiniteInputsWithoutChangingTheState) {
  const auto state = make_state(1);
  const Order order{state->camera_time_offset};
  const Eigen::MatrixXd P = state->covariance();
  const Eigen::MatrixXd x = state->imu->estimate();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each case spoils one of r, H and R and keeps the other two finite, so a check that skips one
  // of them fails its own case.
  const struct {
    Eigen::MatrixXd H;
    Eigen::VectorXd r;
    Eigen::MatrixXd R;
  } cases[] = {
      {Eigen::MatrixXd::Ones(1, 1), Eigen::VectorXd::Constant(1, nan), Eigen::MatrixXd::Ones(1, 1)},
      {Eigen::MatrixXd::Constant(1, 1, nan), Eigen::VectorXd::Ones(1), Eigen::MatrixXd::Ones(1, 1)},
      {Eigen::MatrixXd::Ones(1, 1), Eigen::VectorXd::Ones(1),
       Eigen::MatrixXd::Constant(1, 1, std::numeric_limits<double>::infinity())},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(StateHelper::EKFUpdate(state, order, c.H, c.r, c.R));
    // The comparison is exact, and the state is shared by the cases, so a partial update would
    // also be noticed in the ones that follow.
    EXPECT_EQ(state->covariance(), P);
    EXPECT_EQ(state->imu->estimate(), x);
  }
}

TEST_F(StateHelperTest, UpdateWritesEstimatedIntrinsicsIntoCameraModels) {
  StateOptions options;
  options.estimate_camera_intrinsics = true;
  const auto state = make_state(0, options);
  Eigen::VectorXd intrinsics(8);
  intrinsics << 450.0, 452.0, 320.0, 200.0, 0.01, -0.02, 0.001, 0.0005;
  state->camera_intrinsics.at(0)->set_estimate(intrinsics);
  // The state and the test share this camera object, so a calibration written by the update is
  // visible through the local pointer. It starts with the same values as the state's estimate.
  auto camera = std::make_shared<CamRadtan>(640, 400);
  camera->set_calibration(intrinsics);
  state->camera_models[0] = camera;

  const Order order{state->camera_intrinsics.at(0)};
  // The two rows measure intrinsics 0 and 2 directly; the other six can change only through their
  // correlation with these.
  Eigen::MatrixXd H = Eigen::MatrixXd::Zero(2, 8);
  H(0, 0) = 1.0;
  H(1, 2) = 1.0;
  ASSERT_TRUE(StateHelper::EKFUpdate(state, order, H, Eigen::Vector2d(0.5, -0.3),
                                     0.01 * Eigen::MatrixXd::Identity(2, 2)));
  // Without this check the comparison below would also pass if the update had changed nothing,
  // because both sides started equal.
  EXPECT_NE(state->camera_intrinsics.at(0)->estimate(), intrinsics);
  EXPECT_EQ(camera->calibration(), state->camera_intrinsics.at(0)->estimate());
}

// A clone is perfectly correlated with its source: the covariance grows by J P J^T with J
// stacking the identity and the source's selector rows.
TEST_F(StateHelperTest, CloneAppendsPerfectlyCorrelatedCopy) {
  for (const bool sub_variable : {true, false}) {
    const auto state = make_state(1);
    // One source is the pose inside the IMU variable, which has no entry of its own in the
    // variables list; the other is a complete variable. Both have six error rows.
    const std::shared_ptr<Type> source =
        sub_variable ? std::shared_ptr<Type>(state->imu->pose()) : state->camera_extrinsics.at(0);
    const int N = state->max_covariance_size();
    const int o = source->covariance_index();
    Eigen::MatrixXd J = Eigen::MatrixXd::Zero(N + 6, N);
    J.topRows(N).setIdentity();
    // The appended rows pick the source's rows: with one clone N is 28, so rows 28 to 33 repeat
    // rows 0 to 5 for the IMU pose or 16 to 21 for the camera.
    J.block(N, o, 6, 6).setIdentity();
    const Eigen::MatrixXd expected = J * state->covariance() * J.transpose();

    const auto copy = StateHelper::clone(state, source);
    EXPECT_EQ(copy->covariance_index(), N);
    EXPECT_EQ(state->variables.back(), copy);
    EXPECT_EQ(copy->estimate(), source->estimate());
    // Exact equality is possible because J holds only zeros and ones, so each expected entry is a
    // plain copy of an existing one.
    EXPECT_EQ(state->covariance(), expected);
  }
}

// With time-offset estimation the clone's error also moves with the offset error along
// (angular velocity, velocity): P' = J P J^T with that extra column.
TEST_F(StateHelperTest, AugmentCloneCouplesTheCloneToTheTimeOffset) {
  const auto state = make_state(1);
  const int N = state->max_covariance_size();
  const Eigen::Vector3d w(0.4, -0.5, 0.6);
  Eigen::MatrixXd J = Eigen::MatrixXd::Zero(N + 6, N);
  J.topRows(N).setIdentity();
  J.block(N, 0, 6, 6).setIdentity();
  // Column 15 is the time offset. The new clone's orientation rows take the angular velocity there
  // and its position rows the velocity, while the block above copies the IMU pose.
  J.block(N, 15, 3, 1) = w;
  J.block(N + 3, 15, 3, 1) = state->imu->vel();
  const Eigen::MatrixXd expected = J * state->covariance() * J.transpose();

  StateHelper::augment_clone(state, w);
  ASSERT_EQ(state->clones.count(state->timestamp), 1u);
  EXPECT_EQ(state->clones.at(state->timestamp)->covariance_index(), N);
  // Entries of the new rows are now sums of products and not copies, so a small relative tolerance
  // replaces exact equality.
  EXPECT_TRUE(state->covariance().isApprox(expected, 1e-14));
}

TEST_F(StateHelperTest, MarginalizeRemovesRowsAndRenumbersLaterVariables) {
  const auto state = make_state(3);
  auto it = state->clones.begin();
  const auto first = (it++)->second;
  const auto middle = (it++)->second;
  const auto last = it->second;
  // The indices are read before the call because it changes them. With three clones they are 22,
  // 28 and 34 in a matrix of 40 rows.
  const int i = middle->covariance_index();
  const int first_index = first->covariance_index();
  const int last_index = last->covariance_index();
  const int N = state->max_covariance_size();
  std::vector<int> keep;
  // Collects the rows that survive, here 0 to 27 and 34 to 39, so the expected matrix is the old
  // one with the middle clone's rows and columns cut out.
  for (int r = 0; r < N; ++r) {
    if (r < i || r >= i + 6) keep.push_back(r);
  }
  Eigen::MatrixXd expected(N - 6, N - 6);
  for (int a = 0; a < N - 6; ++a) {
    for (int b = 0; b < N - 6; ++b)
      expected(a, b) = state->covariance()(keep[a], keep[b]);
  }
  const std::size_t count = state->variables.size();

  StateHelper::marginalize(state, middle);
  EXPECT_EQ(state->covariance(), expected);
  EXPECT_EQ(middle->covariance_index(), -1);
  EXPECT_EQ(first->covariance_index(), first_index);
  // Variables behind the removed one move up by its six rows, from 34 to 28 here, and their parts
  // must follow: the position goes from 37 to 31. The first clone is in front and keeps its index.
  EXPECT_EQ(last->covariance_index(), last_index - 6);
  EXPECT_EQ(last->orientation()->covariance_index(), last_index - 6);
  EXPECT_EQ(last->position()->covariance_index(), last_index - 3);
  EXPECT_EQ(state->variables.size(), count - 1);
}

TEST_F(StateHelperTest, OldCloneLeavesOnlyWhenTheWindowIsOverfull) {
  StateOptions options;
  options.max_clones = 3;
  for (const int clones : {2, 3, 4, 5}) {
    const auto state = make_state(clones, options);
    const double oldest = state->clones.begin()->first;
    // Valid because the smallest case still has two clones.
    const double second = std::next(state->clones.begin())->first;
    StateHelper::marginalize_old_clone(state);
    const int expected = clones > 3 ? clones - 1 : clones;  // at most one per call
    EXPECT_EQ(static_cast<int>(state->clones.size()), expected) << clones << " clones";
    EXPECT_EQ(state->clones.begin()->first, clones > 3 ? second : oldest);
    // The 22 rows are the IMU's 15, the time offset and the camera's 6. Starting from 5 clones, 4
    // remain and the size is 46.
    EXPECT_EQ(state->max_covariance_size(), 22 + 6 * expected);
  }
}

/// Adds a 3-dim landmark with identity Jacobian on itself.
std::shared_ptr<Landmark> add_landmark(const std::shared_ptr<State>& state, std::uint64_t id) {
  auto landmark = std::make_shared<Landmark>(id, FeatureRepresentation::GlobalXyz);
  const Order order{state->camera_time_offset};
  // The zero Jacobian on the offset leaves the new landmark uncorrelated with it, and the identity
  // Jacobian and noise give a simple, well-conditioned solve.
  EXPECT_TRUE(StateHelper::initialize_invertible(
      state, landmark, order, Eigen::MatrixXd::Zero(3, 1), Eigen::MatrixXd::Identity(3, 3),
      Eigen::MatrixXd::Identity(3, 3), Eigen::Vector3d(1.0, 2.0, 3.0)));
  // The map entry is set here so that marginalize_slam can find the landmark; the call above is
  // only given the landmark itself.
  state->slam_landmarks[id] = landmark;
  return landmark;
}

// Every flagged landmark leaves, including id 0; unflagged ones stay whatever their id.
TEST_F(StateHelperTest, SlamMarginalizationRemovesFlaggedLandmarks) {
  const auto state = make_state(1);
  const auto l0 = add_landmark(state, 0);
  const auto l5 = add_landmark(state, 5);
  const auto l7 = add_landmark(state, 7);
  l0->to_marginalize = true;
  l5->to_marginalize = true;
  // One clone gives 28 rows and the landmarks take rows 28, 31 and 34, so the size is 37. Removing
  // two of them leaves 31 rows, with landmark 7 moved from 34 to 28.
  const int size = state->max_covariance_size();
  StateHelper::marginalize_slam(state);
  EXPECT_EQ(state->slam_landmarks.size(), 1u);
  EXPECT_EQ(state->slam_landmarks.count(7), 1u);
  EXPECT_EQ(state->max_covariance_size(), size - 6);
  EXPECT_EQ(l0->covariance_index(), -1);
  EXPECT_EQ(l7->covariance_index(), size - 6 - 3);
}

// Delayed initialization is the exact linear-Gaussian posterior of old and new variables given
// all rows: information Lambda = blkdiag(P^-1, 0) + H^T R^-1 H with H = [H_R H_L], mean
// Lambda^-1 H^T R^-1 r relative to the linearisation point.
TEST_F(StateHelperTest, InitializeEqualsJointInformationFormPosterior) {
  // Three rows are just enough to solve the landmark and leave nothing over; 4 and 9 leave 1 and 6
  // rows that must still update the old variables.
  for (const int m : {3, 4, 9}) {
    const auto state = make_state(2);
    const auto& clone = state->clones.begin()->second;
    const Order order{state->camera_time_offset, clone};
    Eigen::MatrixXd H_R = random_matrix(m, 7, rng_);
    Eigen::MatrixXd H_L = random_matrix(m, 3, rng_);
    const double sigma2 = 0.3;
    Eigen::MatrixXd R = sigma2 * Eigen::MatrixXd::Identity(m, m);
    Eigen::VectorXd r = 0.05 * random_matrix(m, 1, rng_);

    const int N = state->max_covariance_size();
    Eigen::MatrixXd H(m, N + 3);
    H << full_jacobian(*state, order, H_R), H_L;
    Eigen::MatrixXd Lambda = H.transpose() * H / sigma2;
    // Only the old variables have a prior. The landmark's corner is filled by the measurement
    // alone, so fewer than three rows would make Lambda singular.
    Lambda.topLeftCorner(N, N) += state->covariance().inverse();
    const Eigen::MatrixXd P_expected = Lambda.inverse();
    const Eigen::VectorXd dx = P_expected * H.transpose() * r / sigma2;
    const double offset_before = state->camera_time_offset->estimate()(0, 0);

    auto landmark = std::make_shared<Landmark>(3u, FeatureRepresentation::GlobalXyz);
    const Eigen::Vector3d linearisation_point(0.5, -1.0, 4.0);
    landmark->set_estimate(linearisation_point);
    // The huge multiplier keeps the chi-squared gate from refusing the random residual, so that
    // only the algebra is tested. The estimate set before the call serves as the linearisation
    // point.
    ASSERT_TRUE(StateHelper::initialize(state, landmark, order, H_R, H_L, R, r, 1e6)) << m;
    EXPECT_EQ(landmark->covariance_index(), N);
    EXPECT_EQ(state->variables.back(), landmark);
    EXPECT_TRUE(state->covariance().isApprox(P_expected, 1e-9)) << m << " rows";
    EXPECT_TRUE(
        Eigen::Vector3d(landmark->estimate()).isApprox(linearisation_point + dx.tail<3>(), 1e-9))
        << m << " rows";
    EXPECT_NEAR(state->camera_time_offset->estimate()(0, 0), offset_before + dx(15), 1e-12);
  }
}

// The gate tests the rows that do not involve the new variable against the quantile for the
// FULL residual length, scaled by the multiplier; a refused measurement changes nothing.
TEST_F(StateHelperTest, InitializeGatesTheRemainingRows) {
  const int m = 10;
  const double q_full = ChiSquaredTable::quantile(m, 0.95);      // ~18.307
  const double q_rest = ChiSquaredTable::quantile(m - 3, 0.95);  // ~14.067
  // The m - 3 rows left after the new variable is solved are tested against the quantile of
  // their own count, not of all m rows (which would pass residuals far too large).
  const struct {
    // The test scales r to hit this value. The second case is about 16.19, between the two
    // quantiles, and must be refused; the last is about 16.88, refused at multiplier 1 but below
    // 1.5 * 14.067 = 21.1.
    double chi2;
    double multiplier;
    bool accepted;
  } cases[] = {
      {0.5 * q_rest, 1.0, true},
      {0.5 * (q_rest + q_full), 1.0, false},  // below the m-row quantile, above the right one
      {1.2 * q_rest, 1.0, false},
      {1.2 * q_rest, 1.5, true},
  };
  for (const auto& c : cases) {
    const auto state = make_state(1);
    const Order order{state->camera_time_offset, state->clones.begin()->second};
    Eigen::MatrixXd H_R = random_matrix(m, 7, rng_);
    Eigen::MatrixXd H_L = random_matrix(m, 3, rng_);
    Eigen::MatrixXd R = 0.3 * Eigen::MatrixXd::Identity(m, m);
    Eigen::VectorXd r = random_matrix(m, 1, rng_);

    // Chi-squared of the part of r orthogonal to H_L, independent of the rotation's basis.
    const Eigen::MatrixXd Q = Eigen::HouseholderQR<Eigen::MatrixXd>(H_L).householderQ();
    // The last m - 3 columns of Q are orthogonal to the columns of H_L, so projecting on them
    // removes the unknown landmark from the residual.
    const Eigen::MatrixXd N2 = Q.rightCols(m - 3);
    const Eigen::MatrixXd P_small = StateHelper::get_marginal_covariance(state, order);
    // Covariance of the projected residual: the uncertainty of the variables in the order plus the
    // measurement noise. The marginal suffices because H_R has columns for those variables only.
    const Eigen::MatrixXd S = N2.transpose() * (H_R * P_small * H_R.transpose() + R) * N2;
    const Eigen::VectorXd r2 = N2.transpose() * r;
    // The statistic is quadratic in r, so scaling r by the square root of wanted over current
    // value gives the wanted one. S does not depend on r and stays valid.
    r *= std::sqrt(c.chi2 / r2.dot(S.ldlt().solve(r2)));

    const Eigen::MatrixXd P_before = state->covariance();
    auto landmark = std::make_shared<Landmark>(1u, FeatureRepresentation::GlobalXyz);
    EXPECT_EQ(StateHelper::initialize(state, landmark, order, H_R, H_L, R, r, c.multiplier),
              c.accepted)
        << "chi2 " << c.chi2 << " multiplier " << c.multiplier;
    if (!c.accepted) {
      // After a refusal the landmark must not have joined the state either, which the index -1
      // shows.
      EXPECT_EQ(state->covariance(), P_before);
      EXPECT_EQ(landmark->covariance_index(), -1);
    }
  }
}

TEST_F(StateHelperTest, InitializeRefusesUnderdeterminedAndNonFiniteSystems) {
  const auto state = make_state(1);
  const Order order{state->camera_time_offset};
  const Eigen::MatrixXd P_before = state->covariance();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A three-dimensional landmark needs at least three rows; zero rows also covers empty matrices.
  for (const int m : {0, 2}) {
    Eigen::MatrixXd H_R = Eigen::MatrixXd::Ones(m, 1), H_L = Eigen::MatrixXd::Ones(m, 3);
    Eigen::MatrixXd R = Eigen::MatrixXd::Identity(m, m);
    Eigen::VectorXd r = Eigen::VectorXd::Zero(m);
    auto landmark = std::make_shared<Landmark>(1u, FeatureRepresentation::GlobalXyz);
    EXPECT_FALSE(StateHelper::initialize(state, landmark, order, H_R, H_L, R, r, 1.0)) << m;
  }
  // The first three rows of H_L determine the landmark on their own, so the NaN residual is the
  // only reason left to refuse.
  Eigen::MatrixXd H_R = Eigen::MatrixXd::Ones(4, 1), H_L = Eigen::MatrixXd::Identity(4, 3);
  Eigen::MatrixXd R = Eigen::MatrixXd::Identity(4, 4);
  Eigen::VectorXd r = Eigen::VectorXd::Constant(4, nan);
  auto landmark = std::make_shared<Landmark>(1u, FeatureRepresentation::GlobalXyz);
  EXPECT_FALSE(StateHelper::initialize(state, landmark, order, H_R, H_L, R, r, 1.0));
  EXPECT_FALSE(StateHelper::initialize_invertible(
      state, landmark, order, H_R.topRows(3), H_L.topRows(3), R.topLeftCorner(3, 3), r.head(3)));
  // Finite rows that leave one direction of the landmark undetermined (a spherical landmark on
  // its pole has no azimuth): its covariance would be infinite.
  Eigen::MatrixXd H_L_singular = Eigen::MatrixXd::Identity(4, 3);
  // The entry is tiny but not zero, so a plain division would still succeed and give a variance
  // around 1e24. Refusing it takes a look at the conditioning, not just at finiteness.
  H_L_singular(0, 0) = 1e-12;
  // Clears the NaN from before; otherwise the residual would cause the refusal and the singular
  // Jacobian would go untested.
  r.setZero();
  EXPECT_FALSE(StateHelper::initialize(state, landmark, order, H_R, H_L_singular, R, r, 1.0));
  EXPECT_EQ(state->covariance(), P_before);
  // The three are the IMU, the time offset and the camera pose, so none of the refused landmarks
  // has entered the list.
  EXPECT_EQ(state->variables.size(), 3u + state->clones.size());
}

// ----------------------------------------------------------------------------------------------
// Misuse by the filter's own code fails a check that names the broken condition; numbers that
// would leave the covariance no longer one are refused with the state unchanged.

TEST_F(StateHelperTest, BrokenInvariantsFailACheckNamingThem) {
  // In this style the child process runs the test again from its start up to the death statement,
  // so the code before it has to behave the same each time; the fixed seed ensures that.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    std::string name;
    std::function<void(const std::shared_ptr<State>&)> action;
    // Inserted into a regular expression, where the dot matches any character.
    const char* condition;  // part of the failed condition in the message
  } cases[] = {
      {"propagation with an empty order",
       [](const std::shared_ptr<State>& s) {
         static_cast<void>(
             StateHelper::EKFPropagation(s, {}, {}, Eigen::MatrixXd(), Eigen::MatrixXd()));
       },
       "order_new.empty"},
      {"propagation of a non-contiguous order",
       [](const std::shared_ptr<State>& s) {
         // The IMU ends at row 14 and the camera starts at row 16. The matrices have the right 15
         // + 6 = 21 rows, so the gap is the only broken condition.
         const Order order{s->imu, s->camera_extrinsics.at(0)};  // time offset in between
         static_cast<void>(StateHelper::EKFPropagation(
             s, order, order, Eigen::MatrixXd::Identity(21, 21), Eigen::MatrixXd::Zero(21, 21)));
       },
       "covariance_index"},
      {"propagation with a transition of the wrong size",
       [](const std::shared_ptr<State>& s) {
         static_cast<void>(StateHelper::EKFPropagation(s, {s->imu}, {s->imu},
                                                       Eigen::MatrixXd::Identity(14, 14),
                                                       Eigen::MatrixXd::Zero(14, 14)));
       },
       "Phi.rows"},
      {"clone of a variable not in the state",
       [](const std::shared_ptr<State>& s) { StateHelper::clone(s, std::make_shared<Vec>(3)); },
       "source != nullptr"},
      {"second clone at the same time",
       [](const std::shared_ptr<State>& s) {
         // The first call is valid because make_state has moved the timestamp on; the second fails
         // since the timestamp has not changed in between.
         StateHelper::augment_clone(s, Eigen::Vector3d::Zero());
         StateHelper::augment_clone(s, Eigen::Vector3d::Zero());
       },
       "clones.count"},
      {"marginalizing a variable not in the state",
       [](const std::shared_ptr<State>& s) {
         StateHelper::marginalize(s, std::make_shared<Vec>(3));
       },
       "found != variables.end"},
      {"marginalizing a sub-variable",
       [](const std::shared_ptr<State>& s) { StateHelper::marginalize(s, s->imu->velocity()); },
       "found != variables.end"},
      {"initializing a variable already in the state",
       [](const std::shared_ptr<State>& s) {
         // The sizes fit together, 15 columns for the IMU and one for the offset, so the check
         // that fails is the one about the variable already being in the state.
         Eigen::MatrixXd H_R = Eigen::MatrixXd::Ones(2, 15), H_L = Eigen::MatrixXd::Ones(2, 1);
         Eigen::MatrixXd R = Eigen::MatrixXd::Identity(2, 2);
         Eigen::VectorXd r = Eigen::VectorXd::Zero(2);
         StateHelper::initialize(s, s->camera_time_offset, {s->imu}, H_R, H_L, R, r, 1.0);
       },
       "is_in_state"},
      {"initializing with noise that is not a scaled identity",
       [](const std::shared_ptr<State>& s) {
         Eigen::MatrixXd H_R = Eigen::MatrixXd::Ones(4, 1), H_L = Eigen::MatrixXd::Identity(4, 3);
         // Diagonal, but with one entry different from the rest. A general diagonal noise would
         // not keep its form when the rows are rotated, whereas a scaled identity does.
         Eigen::MatrixXd R = Eigen::Vector4d(1.0, 1.0, 2.0, 1.0).asDiagonal();
         Eigen::VectorXd r = Eigen::VectorXd::Zero(4);
         StateHelper::initialize(s, std::make_shared<Vec>(3), {s->camera_time_offset}, H_R, H_L, R,
                                 r, 1.0);
       },
       "is_scaled_identity"},
  };
  for (const auto& c : cases) {
    const auto state = make_state(1);
    // The action runs in a child process, so its effects do not reach this one. The message must
    // name the source file and a line as well as the condition, so a crash elsewhere does not
    // count.
    EXPECT_DEATH(c.action(state),
                 std::string("check failed at .*state_helper\\.cpp:[0-9]+: .*") + c.condition)
        << c.name;
  }
  // The same calls on consistent inputs return normally.
  const auto state = make_state(1);
  // Same shapes as the last case above, but with noise 2 * I, which is a scaled identity without
  // being the identity. The zero residual gives a statistic of zero and passes the gate.
  Eigen::MatrixXd H_R = Eigen::MatrixXd::Ones(4, 1), H_L = Eigen::MatrixXd::Identity(4, 3);
  Eigen::MatrixXd R = 2.0 * Eigen::MatrixXd::Identity(4, 4);
  Eigen::VectorXd r = Eigen::VectorXd::Zero(4);
  EXPECT_TRUE(StateHelper::initialize(state, std::make_shared<Vec>(3), {state->camera_time_offset},
                                      H_R, H_L, R, r, 1.0));
}

TEST_F(StateHelperTest, RefusesWhatWouldLeaveANegativeOrNotANumberVariance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::string name;
    std::function<bool(const std::shared_ptr<State>&)> action;
  } cases[] = {
      {"propagation with a NaN noise",
       [nan](const std::shared_ptr<State>& s) {
         return StateHelper::EKFPropagation(s, {s->imu}, {s->imu},
                                            Eigen::MatrixXd::Identity(15, 15),
                                            Eigen::MatrixXd::Constant(15, 15, nan));
       }},
      {"propagation with a negative noise variance",
       [](const std::shared_ptr<State>& s) {
         // With an identity transition each IMU variance simply drops by 1. Those from random_spd
         // lie around 1.05, so one that starts below 1 ends up negative.
         return StateHelper::EKFPropagation(s, {s->imu}, {s->imu},
                                            Eigen::MatrixXd::Identity(15, 15),
                                            -Eigen::MatrixXd::Identity(15, 15));
       }},
      {"update whose noise makes the gain too large",
       [](const std::shared_ptr<State>& s) {
         // S = p - 0.9 p stays positive, but the variance after is p - p^2 / (0.1 p) < 0.
         const double p = s->covariance()(15, 15);
         return StateHelper::EKFUpdate(s, {s->camera_time_offset}, Eigen::MatrixXd::Ones(1, 1),
                                       Eigen::VectorXd::Ones(1),
                                       Eigen::MatrixXd::Constant(1, 1, -0.9 * p));
       }},
  };
  for (const auto& c : cases) {
    const auto state = make_state(1);
    // Copies taken before the call, for the exact comparisons below. The estimates matter too: the
    // residual of 1 in the last case would shift the offset and, through the correlations, the IMU
    // if it were applied before the refusal.
    const Eigen::MatrixXd P_before = state->covariance();
    const Eigen::MatrixXd imu_before = state->imu->estimate();
    const Eigen::MatrixXd offset_before = state->camera_time_offset->estimate();
    EXPECT_FALSE(c.action(state)) << c.name;
    EXPECT_EQ(state->covariance(), P_before) << c.name;
    EXPECT_EQ(state->imu->estimate(), imu_before) << c.name;
    EXPECT_EQ(state->camera_time_offset->estimate(), offset_before) << c.name;
  }
}

}  // namespace
}  // namespace zorvex_vio
