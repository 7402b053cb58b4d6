#include "zorvex_vio/state/state.hpp"

#include <atomic>

namespace zorvex_vio {

namespace {

/// Source of revisions: one counter for all states, so that no two states (or two moments of
/// one) share a revision.
std::uint64_t next_revision() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

/// Gives `variable` the next free covariance rows and lists it.
void append_variable(const std::shared_ptr<Type>& variable, int& next_index,
                     std::vector<std::shared_ptr<Type>>& variables) {
  variable->set_covariance_index(next_index);
  variables.push_back(variable);
  next_index += variable->error_dim();
}

/// Sets the diagonal of the square block of `variable` (or of its first `size` rows starting at
/// `offset`) to `value`, leaving the off-diagonal entries as they are.
void set_block_diagonal(Eigen::MatrixXd& covariance, const Type& variable, double value,
                        int offset = 0, int size = -1) {
  const int n = size < 0 ? variable.error_dim() : size;
  const int start = variable.covariance_index() + offset;
  covariance.block(start, start, n, n).diagonal().setConstant(value);
}

}  // namespace

State::State(const StateOptions& state_options)
    : options(state_options), revision_(next_revision()) {
  int r = 0;

  imu = std::make_shared<IMU>();
  append_variable(imu, r, variables);

  // Scale/axis matrices start as the identity in the layout of the chosen model.
  Eigen::Matrix<double, 6, 1> identity_params;
  if (options.imu_intrinsic_model == ImuIntrinsicModel::LowerTriangularGyroRotation) {
    identity_params << 1.0, 0.0, 0.0, 1.0, 0.0, 1.0;
  } else {
    identity_params << 1.0, 0.0, 1.0, 0.0, 0.0, 1.0;
  }
  imu_gyro_matrix = std::make_shared<Vec>(6);
  imu_accel_matrix = std::make_shared<Vec>(6);
  for (const auto& matrix : {imu_gyro_matrix, imu_accel_matrix}) {
    matrix->set_estimate(identity_params);
    matrix->set_first_estimate(identity_params);
  }
  imu_gravity_sensitivity = std::make_shared<Vec>(9);
  imu_gyro_rotation = std::make_shared<JPLQuat>();
  imu_accel_rotation = std::make_shared<JPLQuat>();

  const std::shared_ptr<JPLQuat> estimated_sensor_rotation =
      options.imu_intrinsic_model == ImuIntrinsicModel::LowerTriangularGyroRotation
          ? imu_gyro_rotation
          : imu_accel_rotation;
  if (options.estimate_imu_intrinsics) {
    append_variable(imu_gyro_matrix, r, variables);
    append_variable(imu_accel_matrix, r, variables);
    if (options.estimate_gravity_sensitivity) {
      append_variable(imu_gravity_sensitivity, r, variables);
    }
    append_variable(estimated_sensor_rotation, r, variables);
  }

  camera_time_offset = std::make_shared<Vec>(1);
  if (options.estimate_time_offset) append_variable(camera_time_offset, r, variables);

  for (int i = 0; i < options.camera_count; ++i) {
    const auto id = static_cast<std::size_t>(i);
    auto extrinsics = std::make_shared<PoseJPL>();
    auto intrinsics = std::make_shared<Vec>(8);
    camera_extrinsics.emplace(id, extrinsics);
    camera_intrinsics.emplace(id, intrinsics);
    if (options.estimate_camera_extrinsics) append_variable(extrinsics, r, variables);
    if (options.estimate_camera_intrinsics) append_variable(intrinsics, r, variables);
  }

  covariance_ = 1e-6 * Eigen::MatrixXd::Identity(r, r);
  if (options.estimate_imu_intrinsics) {
    set_block_diagonal(covariance_, *imu_gyro_matrix, 2.5e-5);
    set_block_diagonal(covariance_, *imu_accel_matrix, 6.4e-5);
    if (options.estimate_gravity_sensitivity) {
      set_block_diagonal(covariance_, *imu_gravity_sensitivity, 2.5e-5);
    }
    set_block_diagonal(covariance_, *estimated_sensor_rotation, 2.5e-5);
  }
  if (options.estimate_time_offset) {
    set_block_diagonal(covariance_, *camera_time_offset,
                       options.time_offset_sigma * options.time_offset_sigma);
  }
  for (int i = 0; i < options.camera_count; ++i) {
    const auto id = static_cast<std::size_t>(i);
    if (options.estimate_camera_extrinsics) {
      const double rotation = options.camera_rotation_sigma;
      const double position = options.camera_position_sigma;
      set_block_diagonal(covariance_, *camera_extrinsics.at(id), rotation * rotation, 0, 3);
      set_block_diagonal(covariance_, *camera_extrinsics.at(id), position * position, 3, 3);
      // Cameras calibrated against each other: their errors (rotation in each camera's frame,
      // left error; position of the IMU in each camera's frame) share a common part, so that
      // the difference of two cameras' errors has the relative sigma: cross-covariance
      // sigma^2 - relative^2 / 2 per axis.
      for (int j = 0; j < i; ++j) {
        const auto& a = *camera_extrinsics.at(id);
        const auto& b = *camera_extrinsics.at(static_cast<std::size_t>(j));
        const std::pair<double, double> parts[] = {
            {rotation, options.camera_relative_rotation_sigma},
            {position, options.camera_relative_position_sigma}};
        for (int k = 0; k < 2; ++k) {
          const double sigma = parts[k].first, relative = parts[k].second;
          if (relative <= 0.0) continue;
          const double cross = sigma * sigma - 0.5 * relative * relative;
          const int ra = a.covariance_index() + 3 * k, rb = b.covariance_index() + 3 * k;
          covariance_.block(ra, rb, 3, 3).diagonal().setConstant(cross);
          covariance_.block(rb, ra, 3, 3).diagonal().setConstant(cross);
        }
      }
    }
    if (options.estimate_camera_intrinsics) {
      set_block_diagonal(covariance_, *camera_intrinsics.at(id), 1.0, 0, 4);
      set_block_diagonal(covariance_, *camera_intrinsics.at(id), 2.5e-5, 4, 4);
    }
  }
}

Eigen::MatrixXd& State::mutable_covariance() {
  revision_ = next_revision();
  return covariance_;
}

}  // namespace zorvex_vio
