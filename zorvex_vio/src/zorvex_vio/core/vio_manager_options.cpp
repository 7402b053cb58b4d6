#include "zorvex_vio/core/vio_manager_options.hpp"

#include <algorithm>
#include <utility>

#include "zorvex_vio/feat/cam_base.hpp"

namespace zorvex_vio {

void VioManagerOptions::add_camera(std::size_t id, std::shared_ptr<CamBase> model,
                                   const Eigen::Matrix<double, 7, 1>& q_ItoC_p_IinC) {
  camera_models[id] = model;
  camera_extrinsics[id] = q_ItoC_p_IinC;
  init_options.camera_models[id] = std::move(model);
  init_options.camera_extrinsics[id] = q_ItoC_p_IinC;
  // Ids are dense from 0 in a complete set-up, so the count follows the largest id.
  std::size_t count = 0;
  for (const auto& entry : camera_models)
    count = std::max(count, entry.first + 1);
  state_options.camera_count = static_cast<std::int32_t>(count);
  init_options.camera_count = static_cast<int>(count);
}

}  // namespace zorvex_vio
