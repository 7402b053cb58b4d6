#ifndef ZORVEX_PERCEPTION_BOARD_PROFILE_HPP
#define ZORVEX_PERCEPTION_BOARD_PROFILE_HPP

#include <array>
#include <string>

namespace zorvex_perception {

/// What the node needs to know about one camera board, keyed by the board name stored in the
/// device's EEPROM. The lookup is exact and case-sensitive; an unlisted name gets the default
/// profile (colour camera streamed, mono stereo pair, IMU at the base frame origin).
struct BoardProfile {
  /// The colour camera is part of the processing graph and its JPEGs are streamed.
  bool stream_colour = true;
  /// The calibration holds a colour camera: a colour camera info and colour frames exist.
  bool has_colour_info = true;
  /// Colour sensor size in pixels (only used when `stream_colour`).
  int colour_sensor_width = 1920;
  int colour_sensor_height = 1080;
  /// Height of the colour output (width is always 640): the sensor scaled by 1/3.
  int colour_output_height = 360;
  /// The stereo pair is driven by colour sensors at 1200 lines (scaled 1/3 to 640 x 400)
  /// instead of mono sensors at 400 lines.
  bool colour_stereo_sensors = false;
  /// IMU packets per batch report.
  int imu_batch_threshold = 1;
  /// IMU frame origin in the camera base frame, metres (base axes x forward, y left, z up).
  std::array<double, 3> imu_translation{{0.0, 0.0, 0.0}};
  /// IMU axes in the camera base frame, row-major: column j is IMU axis j in base coordinates.
  std::array<double, 9> imu_rotation{{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}};
  /// The base frame lies midway between the stereo cameras (no colour camera); otherwise it
  /// coincides with the colour camera frame.
  bool base_between_stereo = false;
};

/// The profile of `board_name` (the default profile for unlisted names).
BoardProfile board_profile(const std::string& board_name);

}  // namespace zorvex_perception

#endif  // ZORVEX_PERCEPTION_BOARD_PROFILE_HPP
