#ifndef ZORVEX_TOOLS_SESSION_OPTIONS_HPP
#define ZORVEX_TOOLS_SESSION_OPTIONS_HPP

#include <string>
#include <vector>

#include "zorvex_sim/session.hpp"
#include "zorvex_vio/core/vio_manager_options.hpp"

namespace zorvex_tools {

/// Where the estimator's camera-IMU extrinsics come from.
enum class CameraPlacement {
  /// The board table's IMU mounting and a symmetric pair with the drawing's axes.
  kBoardTable,
  /// The rectified cameras' axes and centres as the unit's calibration measured them, the IMU
  /// where the board table puts it.
  kCalibration,
};

/// Parses "board" or "calibration"; throws std::invalid_argument otherwise.
CameraPlacement camera_placement(const std::string& name);

/// Estimator options for a recorded session with the perception node's settings
/// (zorvex_vio::perception_node_settings()): the stereo pair as rectified cameras 0 (left) and 1
/// (right) with the session's pinhole intrinsics, the IMU-to-camera extrinsics from `placement`
/// and the session's gravity; every other value is the node's. With
/// `mono`, or for a session with a distorted lens, only camera 0 is configured (camera_count
/// 1), as a radial-tangential or equidistant model with the session's distortion.
zorvex_vio::VioManagerOptions options_for_session(
    const zorvex_sim::Calibration& calibration, bool mono,
    CameraPlacement placement = CameraPlacement::kCalibration);

/// One estimator setting that can be overridden from the command line.
struct OptionSetting {
  std::string name;         ///< e.g. "max_clones"
  std::string description;  ///< unit and meaning
};

/// Every setting `apply_setting` knows, for --help.
const std::vector<OptionSetting>& option_settings();

/// Applies "name=value" to the options. Throws std::invalid_argument naming the problem for an
/// unknown name or a value that does not parse or is out of range.
void apply_setting(zorvex_vio::VioManagerOptions& options, const std::string& assignment);

/// The whole of `text` as an int; std::invalid_argument ("not an integer: ...") otherwise.
int to_int(const std::string& text);

}  // namespace zorvex_tools

#endif  // ZORVEX_TOOLS_SESSION_OPTIONS_HPP
