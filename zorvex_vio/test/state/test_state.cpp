/*
 * Builds State objects from different StateOptions and compares the initial covariance with a
 * hand-written table of blocks. Most tests pass such a table to expect_layout, which walks the
 * blocks with a running row and so checks size, order, diagonal values and the list of variables
 * together. The last test cannot use it, because its prior correlates the cameras; it reads the
 * covariance directly instead. Turning on an option must add its blocks at a fixed place in the
 * order, and a variable that is not estimated has covariance index -1.
 */
#include "zorvex_vio/state/state.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Eigenvalues>

namespace zorvex_vio {
namespace {

/// One expected diagonal block: owner, row offset inside the owner, size and diagonal value.
struct Block {
  std::string name;
  std::shared_ptr<Type> variable;
  // Two blocks can share one owner: a camera pose appears once with offset 0 for rotation and once
  // with offset 3 for position, as the two have different variances.
  int offset;
  int size;
  double diagonal;
};

/// Checks that `blocks` tile the covariance in order with the given diagonals and nothing off
/// the diagonal, and that `variables` lists exactly their owners in that order.
void expect_layout(const State& state, const std::vector<Block>& blocks) {
  int total = 0;
  for (const Block& b : blocks)
    total += b.size;
  // These two are ASSERTs because the loops below index the matrix up to total; going on with a
  // smaller matrix would read out of range.
  ASSERT_EQ(state.max_covariance_size(), total);
  ASSERT_EQ(state.covariance().cols(), total);
  // A tolerance of 0.0 demands exact zeros off the diagonal, however small the variances are.
  EXPECT_TRUE(state.covariance().isDiagonal(0.0));

  std::vector<std::shared_ptr<Type>> owners;
  int row = 0;
  for (const Block& b : blocks) {
    // Compares where the owner says it lives with the sum of the sizes so far, so a gap, an
    // overlap or a swapped pair of blocks fails here under the block's name.
    EXPECT_EQ(b.variable->covariance_index() + b.offset, row) << b.name;
    for (int i = 0; i < b.size; ++i) {
      EXPECT_DOUBLE_EQ(state.covariance()(row + i, row + i), b.diagonal) << b.name << " row " << i;
    }
    // Neighbouring blocks of one owner collapse into one entry: "cam0 rotation" and "cam0
    // position" give a single owner. This works because the tables list an owner's blocks next to
    // each other.
    if (owners.empty() || owners.back() != b.variable) owners.push_back(b.variable);
    row += b.size;
  }
  EXPECT_EQ(state.variables, owners);
}

TEST(State, DefaultHoldsOnlyTheImu) {
  State state(StateOptions{});
  expect_layout(state, {{"imu", state.imu, 0, 15, 1e-6}});
  EXPECT_EQ(state.timestamp, -1.0);
  EXPECT_EQ(state.camera_extrinsics.size(), 2u);
  EXPECT_EQ(state.camera_intrinsics.size(), 2u);
  // The variable object exists even when it is not estimated; the index -1 says that it has no
  // rows in the covariance.
  EXPECT_EQ(state.camera_time_offset->covariance_index(), -1);
  EXPECT_EQ(state.imu_gyro_rotation->covariance_index(), -1);
  EXPECT_TRUE(state.clones.empty());
  EXPECT_TRUE(state.slam_landmarks.empty());
}

TEST(State, ImuIntrinsicsLayoutPerModel) {
  for (const ImuIntrinsicModel model : {ImuIntrinsicModel::LowerTriangularGyroRotation,
                                        ImuIntrinsicModel::UpperTriangularAccelRotation}) {
    StateOptions options;
    options.estimate_imu_intrinsics = true;
    options.imu_intrinsic_model = model;
    State state(options);
    // The model decides which of the two IMU rotations is estimated: the gyro's with the lower
    // triangular model, the accelerometer's with the upper triangular one.
    const std::shared_ptr<Type> rotation = model == ImuIntrinsicModel::LowerTriangularGyroRotation
                                               ? state.imu_gyro_rotation
                                               : state.imu_accel_rotation;
    SCOPED_TRACE(static_cast<int>(model));
    expect_layout(state, {{"imu", state.imu, 0, 15, 1e-6},
                          {"Dw", state.imu_gyro_matrix, 0, 6, 2.5e-5},
                          {"Da", state.imu_accel_matrix, 0, 6, 6.4e-5},
                          {"rotation", rotation, 0, 3, 2.5e-5}});
    // Both scale matrices start as the identity in the model's triangular layout.
    Eigen::Matrix<double, 6, 1> expected;
    // The ones mark the diagonal of a 3x3 triangle packed column by column: entries 0, 3 and 5 for
    // the lower triangle, 0, 2 and 5 for the upper one.
    if (model == ImuIntrinsicModel::LowerTriangularGyroRotation) {
      expected << 1, 0, 0, 1, 0, 1;
    } else {
      expected << 1, 0, 1, 0, 0, 1;
    }
    EXPECT_TRUE(state.imu_gyro_matrix->estimate() == Eigen::MatrixXd(expected));
    EXPECT_TRUE(state.imu_accel_matrix->first_estimate() == Eigen::MatrixXd(expected));
  }
}

TEST(State, GravitySensitivityOnlyWithImuIntrinsics) {
  StateOptions options;
  options.estimate_gravity_sensitivity = true;
  {
    // On its own the gravity flag adds no rows, so the layout equals the default one. The same
    // options object is then reused with the IMU flag added.
    State state(options);
    expect_layout(state, {{"imu", state.imu, 0, 15, 1e-6}});
  }
  options.estimate_imu_intrinsics = true;
  State state(options);
  expect_layout(state, {{"imu", state.imu, 0, 15, 1e-6},
                        {"Dw", state.imu_gyro_matrix, 0, 6, 2.5e-5},
                        {"Da", state.imu_accel_matrix, 0, 6, 6.4e-5},
                        {"Tg", state.imu_gravity_sensitivity, 0, 9, 2.5e-5},
                        {"Rw", state.imu_gyro_rotation, 0, 3, 2.5e-5}});
}

TEST(State, CalibrationOrderWithEveryFlag) {
  StateOptions options;
  options.estimate_imu_intrinsics = true;
  options.estimate_gravity_sensitivity = true;
  options.estimate_time_offset = true;
  options.estimate_camera_extrinsics = true;
  options.estimate_camera_intrinsics = true;
  State state(options);
  const auto& ext = state.camera_extrinsics;
  const auto& in = state.camera_intrinsics;
  // The sizes add up to 15 + 6 + 6 + 9 + 3 + 1 = 40 rows before the cameras and 14 rows per
  // camera, 68 in all. Each camera's pose and intrinsics stay together before the next camera
  // starts.
  expect_layout(state, {{"imu", state.imu, 0, 15, 1e-6},
                        {"Dw", state.imu_gyro_matrix, 0, 6, 2.5e-5},
                        {"Da", state.imu_accel_matrix, 0, 6, 6.4e-5},
                        {"Tg", state.imu_gravity_sensitivity, 0, 9, 2.5e-5},
                        {"Rw", state.imu_gyro_rotation, 0, 3, 2.5e-5},
                        {"dt", state.camera_time_offset, 0, 1, 1e-4},
                        {"cam0 rotation", ext.at(0), 0, 3, 2.5e-5},
                        {"cam0 position", ext.at(0), 3, 3, 2.25e-4},
                        {"cam0 focal/centre", in.at(0), 0, 4, 1.0},
                        {"cam0 distortion", in.at(0), 4, 4, 2.5e-5},
                        {"cam1 rotation", ext.at(1), 0, 3, 2.5e-5},
                        {"cam1 position", ext.at(1), 3, 3, 2.25e-4},
                        {"cam1 focal/centre", in.at(1), 0, 4, 1.0},
                        {"cam1 distortion", in.at(1), 4, 4, 2.5e-5}});
}

TEST(State, CameraFlagsWithoutImuIntrinsics) {
  // Every combination of the three camera-side flags, one camera: blocks appear in order.
  for (int mask = 0; mask < 8; ++mask) {
    StateOptions options;
    options.camera_count = 1;
    // Each bit of mask drives one flag. Mask 5, for example, sets the time offset and the
    // intrinsics, giving 15 + 1 + 8 = 24 rows with no pose block between them.
    options.estimate_time_offset = mask & 1;
    options.estimate_camera_extrinsics = mask & 2;
    options.estimate_camera_intrinsics = mask & 4;
    State state(options);
    std::vector<Block> blocks{{"imu", state.imu, 0, 15, 1e-6}};
    if (options.estimate_time_offset)
      blocks.push_back({"dt", state.camera_time_offset, 0, 1, 1e-4});
    if (options.estimate_camera_extrinsics) {
      blocks.push_back({"rotation", state.camera_extrinsics.at(0), 0, 3, 2.5e-5});
      blocks.push_back({"position", state.camera_extrinsics.at(0), 3, 3, 2.25e-4});
    }
    if (options.estimate_camera_intrinsics) {
      blocks.push_back({"focal", state.camera_intrinsics.at(0), 0, 4, 1.0});
      blocks.push_back({"distortion", state.camera_intrinsics.at(0), 4, 4, 2.5e-5});
    }
    SCOPED_TRACE(mask);
    expect_layout(state, blocks);
  }
}

TEST(State, CamerasCalibratedTogetherShareTheirCommonError) {
  // Three cameras: each keeps its own sigma, any two differ by the relative sigma (rotation,
  // then position), and the prior stays a covariance.
  StateOptions options;
  options.camera_count = 3;
  options.estimate_camera_extrinsics = true;
  options.camera_rotation_sigma = 0.02;
  options.camera_position_sigma = 0.005;
  options.camera_relative_rotation_sigma = 0.001;
  options.camera_relative_position_sigma = 0.0005;
  State state(options);
  const Eigen::MatrixXd& P = state.covariance();
  for (int i = 0; i < 3; ++i) {
    const int a = state.camera_extrinsics.at(i)->covariance_index();
    for (int j = 0; j < 3; ++j) {
      const int b = state.camera_extrinsics.at(j)->covariance_index();
      for (int axis = 0; axis < 3; ++axis) {
        // var(e_i - e_j) = P_ii + P_jj - 2 P_ij per axis.
        const double rotation =
            P(a + axis, a + axis) + P(b + axis, b + axis) - 2.0 * P(a + axis, b + axis);
        const double position = P(a + 3 + axis, a + 3 + axis) + P(b + 3 + axis, b + 3 + axis) -
                                2.0 * P(a + 3 + axis, b + 3 + axis);
        // The expected values are the squared relative sigmas, 0.001^2 and 0.0005^2. For rotation,
        // 2 * 4e-4 - 2 * P_ij = 1e-6 means a covariance of 3.995e-4 between two cameras, just
        // below the variance itself.
        EXPECT_NEAR(rotation, i == j ? 0.0 : 1e-6, 1e-15) << i << " " << j;
        EXPECT_NEAR(position, i == j ? 0.0 : 2.5e-7, 1e-15) << i << " " << j;
      }
      // Rotation and position errors stay uncorrelated.
      EXPECT_TRUE(P.block(a, b + 3, 3, 3).isZero(0.0));
    }
    EXPECT_DOUBLE_EQ(P(a, a), 4e-4);
    EXPECT_DOUBLE_EQ(P(a + 3, a + 3), 2.5e-5);
  }
  EXPECT_TRUE(P.isApprox(P.transpose()));
  // Correlations this close to one leave little margin: for position, variance minus covariance is
  // only 1.25e-7 per axis. The smallest eigenvalue must still be strictly positive.
  EXPECT_GT(Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(P).eigenvalues().minCoeff(), 0.0);
}

}  // namespace
}  // namespace zorvex_vio
