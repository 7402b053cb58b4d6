/*
 * Reduces an estimator state to three error figures against the simulated rig's truth: the largest
 * camera rotation error in degrees, the largest position error in metres and the absolute time
 * offset error in seconds.
 */
#include "zorvex_tools/calibration_error.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>

#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_tools {

CalibrationError calibration_error(const zorvex_vio::State& state,
                                   const zorvex_sim::StereoRig& truth) {
  CalibrationError e;
  for (const auto& [id, pose] : state.camera_extrinsics) {
    const int cam = static_cast<int>(id);
    if (cam > 1) continue;
    // JPL: quat_to_rotation(q_ItoC) = R_ItoC.
    const Eigen::Matrix3d R_est = zorvex_vio::quat_to_rotation(pose->quat());
    // Both cameras compare with one true rotation; the product is the identity, angle 0, on a
    // perfect match.
    const double angle = Eigen::AngleAxisd(R_est * truth.R_ItoC().transpose()).angle();
    e.rotation_deg = std::max(e.rotation_deg, angle * 180.0 / M_PI);
    e.translation_m = std::max(e.translation_m, (pose->pos() - truth.p_IinC(cam)).norm());
  }
  e.time_offset_s = std::abs(state.camera_time_offset->estimate()(0, 0) - truth.unit.time_offset);
  return e;
}

}  // namespace zorvex_tools
