#include "zorvex_vio/core/perception_node_settings.hpp"

#include <cmath>

namespace zorvex_vio {

VioManagerOptions perception_node_settings() {
  VioManagerOptions options;
  StateOptions& s = options.state_options;
  // When refined online, the camera poses start from the calibration's placement and the board
  // table's IMU mounting, which a unit may miss by about a degree and a few millimetres; the
  // camera clock may be off by several milliseconds.
  s.camera_rotation_sigma = M_PI / 180.0;  // rad
  s.camera_position_sigma = 0.005;         // m
  s.time_offset_sigma = 0.01;              // s
  // The factory's stereo calibration places the two rectified cameras relative to each other
  // to a small fraction of that: they share their rectified axes, and their baseline (which
  // sets the scale) is measured to well under a millimetre. Refining them independently let
  // noisy tracks pull the baseline by millimetres and the odometry's scale by percents.
  s.camera_relative_rotation_sigma = 0.001;   // rad
  s.camera_relative_position_sigma = 0.0005;  // m
  return options;
}

}  // namespace zorvex_vio
