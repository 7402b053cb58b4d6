#include "zorvex_perception/board_profile.hpp"

namespace zorvex_perception {

BoardProfile board_profile(const std::string& board_name) {
  BoardProfile p;
  if (board_name == "DM2080") {
    // Stereo pair only: no colour sensor at all, base frame between the stereo cameras.
    p.stream_colour = false;
    p.has_colour_info = false;
    p.base_between_stereo = true;
    p.imu_translation = {{0.0, 0.0, 0.0024}};
    p.imu_rotation = {{0, 0, 1, 1, 0, 0, 0, 1, 0}};
  } else if (board_name == "BC2087") {
    // Colour sensors everywhere; the stereo pair runs at 1200 lines, scaled to 400.
    p.colour_sensor_height = 1200;
    p.colour_output_height = 400;
    p.colour_stereo_sensors = true;
    p.imu_translation = {{0.0, -0.021425, -0.009925}};
    p.imu_rotation = {{0, 0, 1, -1, 0, 0, 0, -1, 0}};
  } else if (board_name == "DM9098") {
    p.imu_translation = {{0.0, -0.037945, -0.00079}};
    p.imu_rotation = {{0, 0, -1, 0, -1, 0, -1, 0, 0}};
  } else if (board_name == "NG9097") {
    // The colour camera is calibrated (info and frames exist) but not streamed.
    p.stream_colour = false;
    p.imu_batch_threshold = 4;
    p.imu_translation = {{0.0, -0.04, -0.020265}};
    p.imu_rotation = {{0, 0, -1, 0, 1, 0, 1, 0, 0}};
  }
  return p;
}

}  // namespace zorvex_perception
