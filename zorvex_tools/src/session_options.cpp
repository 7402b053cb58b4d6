/*
 * Builds the estimator's options for a simulated session and lets text of the form name=value
 * change single fields afterwards. options_for_session starts from the perception node's settings,
 * puts in the session's gravity and adds one or two cameras from the rig. apply_setting looks the
 * name up in a static table whose entries pair a help text with a setter; the setter parses the
 * text, checks its range where one is given, and writes the field. option_settings lists the same
 * table, so an entry added there is both accepted and documented.
 */
#include "zorvex_tools/session_options.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "zorvex_vio/core/perception_node_settings.hpp"
#include "zorvex_vio/feat/cam_equi.hpp"
#include "zorvex_vio/feat/cam_radtan.hpp"
#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_tools {

CameraPlacement camera_placement(const std::string& name) {
  if (name == "board") return CameraPlacement::kBoardTable;
  if (name == "calibration") return CameraPlacement::kCalibration;
  throw std::invalid_argument("camera placement must be 'board' or 'calibration', not '" + name +
                              "'");
}

// `mono` only lowers the camera count; a distorted rig gets one camera even when it is false.
// `placement` chooses where the extrinsics come from, the rig's R_ItoC and p_IinC or their
// drawing_ counterparts, and leaves the intrinsics alone.
zorvex_vio::VioManagerOptions options_for_session(const zorvex_sim::Calibration& calibration,
                                                  bool mono, CameraPlacement placement) {
  const zorvex_sim::StereoRig& rig = calibration.rig;
  zorvex_vio::VioManagerOptions options = zorvex_vio::perception_node_settings();
  // A distorted lens is a single camera whose features carry no disparity.
  const int camera_count = (mono || rig.distorted()) ? 1 : 2;
  // The session's world, not the node's: a simulated session may use another gravity.
  options.gravity_magnitude = calibration.gravity;

  // Eigen's comma initializer must fill the vector exactly: fx, fy, cx and cy leave four places,
  // so rig.distortion has to have four coefficients.
  Eigen::VectorXd intrinsics(8);
  intrinsics << rig.fx, rig.fy, rig.cx, rig.cy, rig.distortion;
  const bool measured = placement == CameraPlacement::kCalibration;
  // Both cameras share this rotation; only the position below depends on the camera index.
  const Eigen::Vector4d q_ItoC =
      zorvex_vio::rotation_to_quat(measured ? rig.R_ItoC() : rig.drawing_R_ItoC());
  for (int cam = 0; cam < camera_count; ++cam) {
    std::shared_ptr<zorvex_vio::CamBase> model;
    // Every other model name, an unknown one included, ends up as CamRadtan.
    if (rig.distortion_model == "equidistant") {
      model = std::make_shared<zorvex_vio::CamEqui>(rig.width, rig.height);
    } else {
      model = std::make_shared<zorvex_vio::CamRadtan>(rig.width, rig.height);
    }
    model->set_calibration(intrinsics);
    Eigen::Matrix<double, 7, 1> extrinsics;
    // Four quaternion values first, then the three of the position, which fills the 7-vector.
    extrinsics << q_ItoC, (measured ? rig.p_IinC(cam) : rig.drawing_p_IinC(cam));
    options.add_camera(static_cast<std::size_t>(cam), model, extrinsics);
  }
  return options;
}

// std::stoi stops at the first character it cannot use, so the consumed length is compared with
// the whole text: "12px" consumes 2 of 4 characters and is refused. Empty and out-of-range text
// throws inside stoi and reaches the same error through used = 0. Leading blanks pass, trailing
// ones do not.
int to_int(const std::string& text) {
  std::size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size()) {
    throw std::invalid_argument("not an integer: '" + text + "'");
  }
  return value;
}

namespace {

using Setter = std::function<void(zorvex_vio::VioManagerOptions&, const std::string&)>;

// Works like to_int with one more check: std::stod accepts "inf" and "nan", which would otherwise
// reach the options.
double to_double(const std::string& text) {
  std::size_t used = 0;
  double value = 0.0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || !std::isfinite(value)) {
    throw std::invalid_argument("not a finite number: '" + text + "'");
  }
  return value;
}

bool to_bool(const std::string& text) {
  if (text == "1" || text == "true" || text == "on") return true;
  if (text == "0" || text == "false" || text == "off") return false;
  throw std::invalid_argument("not a boolean (true/false): " + text);
}

struct Entry {
  OptionSetting help;
  Setter set;
};

// Built on the first call and kept for the rest of the program, so references to it stay valid.
// Each setter parses and checks before it assigns, which leaves the options untouched when it
// throws.
const std::vector<Entry>& entries() {
  using O = zorvex_vio::VioManagerOptions;
  static const std::vector<Entry> table = {
      {{"integration_scheme", "IMU mean integration: 0 discrete, 1 RK4, 2 analytic"},
       [](O& o, const std::string& v) {
         const int s = to_int(v);
         // Checked before the cast, since static_cast would turn an out-of-range integer into an
         // enum value without complaint.
         if (s < 0 || s > 2) throw std::invalid_argument("integration_scheme must be 0, 1 or 2");
         o.state_options.integration_scheme = static_cast<zorvex_vio::IntegrationScheme>(s);
       }},
      {{"use_first_estimates", "first-estimate Jacobians (true/false)"},
       [](O& o, const std::string& v) { o.state_options.use_first_estimates = to_bool(v); }},
      {{"max_clones", "clone window size (>= 3)"},
       [](O& o, const std::string& v) {
         const int n = to_int(v);
         if (n < 3) throw std::invalid_argument("max_clones must be at least 3");
         o.state_options.max_clones = n;
       }},
      {{"max_slam_landmarks", "most SLAM landmarks in the state (0 disables SLAM)"},
       [](O& o, const std::string& v) {
         // Negative counts are raised to 0 rather than refused, so -5 also disables SLAM;
         // max_clones above throws instead.
         o.state_options.max_slam_landmarks = std::max(0, to_int(v));
       }},
      {{"max_slam_per_update", "most SLAM features per update"},
       [](O& o, const std::string& v) {
         o.state_options.max_slam_per_update = std::max(0, to_int(v));
       }},
      {{"max_msckf_per_update", "most MSCKF features per update"},
       [](O& o, const std::string& v) {
         o.state_options.max_msckf_per_update = std::max(0, to_int(v));
       }},
      {{"use_zero_velocity_update", "zero-velocity updates (true/false)"},
       [](O& o, const std::string& v) { o.use_zero_velocity_update = to_bool(v); }},
      {{"sigma_pixel", "pixel noise of the MSCKF and SLAM updates, px"},
       [](O& o, const std::string& v) {
         const double s = to_double(v);
         if (!(s > 0.0)) throw std::invalid_argument("sigma_pixel must be positive");
         // One value for both feature updates; zupt_options is not touched here, while the
         // chi-squared multiplier below goes to all three.
         for (auto* u : {&o.msckf_options, &o.slam_options})
           u->sigma_pixel = s;
       }},
      {{"chi_squared_multiplier", "multiplier of every chi-squared gate"},
       [](O& o, const std::string& v) {
         const double m = to_double(v);
         if (!(m > 0.0)) throw std::invalid_argument("chi_squared_multiplier must be positive");
         for (auto* u : {&o.msckf_options, &o.slam_options, &o.zupt_options}) {
           u->chi_squared_multiplier = m;
         }
       }},
      {{"init_window_length", "initialization window, s"},
       [](O& o, const std::string& v) { o.init_options.window_length = to_double(v); }},
      {{"init_imu_excitation_threshold", "accelerometer spread that counts as motion, m/s^2"},
       [](O& o, const std::string& v) { o.init_options.imu_excitation_threshold = to_double(v); }},
      {{"init_disparity_threshold", "mean feature displacement that counts as motion, px"},
       [](O& o, const std::string& v) { o.init_options.disparity_threshold = to_double(v); }},
      {{"use_dynamic_initializer", "initialize while moving (true/false)"},
       [](O& o, const std::string& v) { o.init_options.use_dynamic_initializer = to_bool(v); }},
      {{"estimate_camera_extrinsics", "refine each camera's pose on the IMU online (true/false)"},
       [](O& o, const std::string& v) { o.state_options.estimate_camera_extrinsics = to_bool(v); }},
      {{"camera_rotation_sigma", "initial uncertainty of each camera's rotation on the IMU, rad"},
       [](O& o, const std::string& v) { o.state_options.camera_rotation_sigma = to_double(v); }},
      {{"camera_position_sigma", "initial uncertainty of each camera's position on the IMU, m"},
       [](O& o, const std::string& v) { o.state_options.camera_position_sigma = to_double(v); }},
      {{"camera_relative_rotation_sigma",
        "initial uncertainty of the cameras' rotations relative to each other, rad (0: "
        "independent)"},
       [](O& o, const std::string& v) {
         o.state_options.camera_relative_rotation_sigma = to_double(v);
       }},
      {{"camera_relative_position_sigma",
        "initial uncertainty of the cameras' positions relative to each other, m (0: "
        "independent)"},
       [](O& o, const std::string& v) {
         o.state_options.camera_relative_position_sigma = to_double(v);
       }},
      {{"time_offset_sigma", "initial uncertainty of the camera-IMU time offset, s"},
       [](O& o, const std::string& v) { o.state_options.time_offset_sigma = to_double(v); }},
      {{"estimate_time_offset", "refine the camera-IMU time offset online (true/false)"},
       [](O& o, const std::string& v) { o.state_options.estimate_time_offset = to_bool(v); }},
  };
  return table;
}

}  // namespace

const std::vector<OptionSetting>& option_settings() {
  // Copies the help halves once, in table order, so callers get the list without seeing the
  // setters.
  static const std::vector<OptionSetting> help = [] {
    std::vector<OptionSetting> h;
    for (const Entry& e : entries())
      h.push_back(e.help);
    return h;
  }();
  return help;
}

void apply_setting(zorvex_vio::VioManagerOptions& options, const std::string& assignment) {
  // Only the first '=' splits, so "a=b=c" has the value "b=c". An empty value is passed on and
  // left to the setter to refuse.
  const auto equals = assignment.find('=');
  if (equals == std::string::npos) {
    throw std::invalid_argument("expected name=value, got '" + assignment + "'");
  }
  const std::string name = assignment.substr(0, equals);
  const std::string value = assignment.substr(equals + 1);
  for (const Entry& e : entries()) {
    if (e.help.name != name) continue;
    try {
      e.set(options, value);
    } catch (const std::invalid_argument& error) {
      // Puts the setting's name before the parser's message: "max_clones=x" reports "max_clones:
      // not an integer: 'x'".
      throw std::invalid_argument(name + ": " + error.what());
    }
    return;
  }
  throw std::invalid_argument("unknown setting '" + name + "' (see --help)");
}

}  // namespace zorvex_tools
