/*
 * Keeps the camera maps and the camera count in step, and gathers the initializer's options from
 * values stored in several places. The options come back by value, so later changes to noises or
 * cameras do not reach them.
 */
#include "zorvex_vio/core/vio_manager_options.hpp"

#include <algorithm>
#include <utility>

#include "zorvex_vio/feat/cam_base.hpp"

namespace zorvex_vio {

void VioManagerOptions::add_camera(std::size_t id, std::shared_ptr<CamBase> model,
                                   const Eigen::Matrix<double, 7, 1>& q_ItoC_p_IinC) {
  camera_models[id] = std::move(model);
  camera_extrinsics[id] = q_ItoC_p_IinC;
  // Ids are dense from 0 in a complete set-up, so the count follows the largest id.
  std::size_t count = 0;
  // Scanning for the largest id makes the result independent of insertion order: ids 0 and 2 give
  // 3, not 2. Adding an existing id replaces its entries and leaves the count alone.
  for (const auto& entry : camera_models)
    count = std::max(count, entry.first + 1);
  state_options.camera_count = static_cast<std::int32_t>(count);
}

InertialInitializerOptions VioManagerOptions::initializer_options() const {
  InertialInitializerOptions options;
  // This fills only the base-class part; the remaining fields are copied one by one below.
  static_cast<InitializerSettings&>(options) = init_options;
  options.gyro_noise = imu_noises.gyro_noise;
  options.gyro_bias_walk = imu_noises.gyro_bias_walk;
  options.accel_noise = imu_noises.accel_noise;
  options.accel_bias_walk = imu_noises.accel_bias_walk;
  options.gravity_magnitude = gravity_magnitude;
  options.camera_imu_time_offset = camera_imu_time_offset;
  options.camera_models = camera_models;
  options.camera_extrinsics = camera_extrinsics;
  return options;
}

}  // namespace zorvex_vio
