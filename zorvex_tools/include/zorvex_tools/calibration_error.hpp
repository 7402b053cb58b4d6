#ifndef ZORVEX_TOOLS_CALIBRATION_ERROR_HPP
#define ZORVEX_TOOLS_CALIBRATION_ERROR_HPP

#include "zorvex_sim/stereo_rig.hpp"
#include "zorvex_vio/state/state.hpp"

namespace zorvex_tools {

/// How far the filter's camera-IMU calibration is from a unit's truth.
struct CalibrationError {
  double rotation_deg = 0.0;   ///< largest over the cameras: angle of R_ItoC_est R_ItoC_true^T
  double translation_m = 0.0;  ///< largest over the cameras: |p_IinC_est - p_IinC_true|
  double time_offset_s = 0.0;  ///< |t_d_est - t_d_true|, t_imu = t_cam + t_d
};

/// Compares the calibration variables of `state` (estimated or held constant) with the true
/// placement of `truth` (StereoRig::R_ItoC(), p_IinC(), unit.time_offset).
CalibrationError calibration_error(const zorvex_vio::State& state,
                                   const zorvex_sim::StereoRig& truth);

}  // namespace zorvex_tools

#endif  // ZORVEX_TOOLS_CALIBRATION_ERROR_HPP
