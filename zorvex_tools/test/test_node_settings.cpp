// The perception node, the tools (zorvex_replay and the simulated sessions' options, which
// zorvex_replay uses) and the library's record of the node's settings must hold the same
// estimator settings: each may add only its cameras and what its own inputs decide.

#include <initializer_list>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "sensor_msgs/msg/camera_info.hpp"
#include "zorvex_perception/board_profile.hpp"
#include "zorvex_perception/camera_placement.hpp"
#include "zorvex_perception/vio_configuration.hpp"
#include "zorvex_tools/session_options.hpp"
#include "zorvex_vio/core/perception_node_settings.hpp"
#include "zorvex_vio/core/vio_manager.hpp"

namespace {

using zorvex_vio::VioManagerOptions;

// Turns one setting into text so that settings of different types can share one map and be
// compared as strings. The comparison is therefore exact, with no tolerance: two doubles that
// differ in the last bit count as different settings, and even 0.0 and -0.0 do ("0" against "-0").
template <typename T>
std::string text(const T& value) {
  std::ostringstream out;
  // 17 significant digits tell any two different doubles apart. With the stream's default of 6,
  // gravities of 9.795 and 9.7950001 would both print as 9.795 and the difference would go
  // unnoticed. Eigen's default format takes its precision from the stream too, so this also covers
  // the vectors.
  out << std::setprecision(17);
  if constexpr (std::is_enum_v<T>) {
    // The cast is needed because a scoped enum has no stream output; the enumerator's number
    // stands for it.
    out << static_cast<long long>(value);
  } else if constexpr (std::is_arithmetic_v<T>) {
    out << value;
  } else {
    // Whatever is neither an enum nor a number must offer transpose(), so listing a string or a
    // nested struct as a setting fails to compile here. Transposing puts a column vector on one
    // line.
    out << value.transpose();  // Eigen vectors
  }
  return out.str();
}

/// Every setting of the record by name, except the cameras (models, extrinsics, count).
std::map<std::string, std::string> settings_of(const VioManagerOptions& o) {
// The field's path is both the key and the expression read, so a name cannot drift from its value.
// These paths, such as "state_options.max_clones", are the strings that the expected sets in the
// tests must spell exactly.
#define ZORVEX_SETTING(field) \
  { #field, text(o.field) }
  // Only what is listed here is compared. A setting added to the options needs its own line, or
  // the node and the tools could disagree on it while the tests still pass.
  return {
      ZORVEX_SETTING(state_options.use_first_estimates),
      ZORVEX_SETTING(state_options.integration_scheme),
      ZORVEX_SETTING(state_options.estimate_camera_extrinsics),
      ZORVEX_SETTING(state_options.estimate_camera_intrinsics),
      ZORVEX_SETTING(state_options.estimate_time_offset),
      ZORVEX_SETTING(state_options.camera_rotation_sigma),
      ZORVEX_SETTING(state_options.camera_position_sigma),
      ZORVEX_SETTING(state_options.time_offset_sigma),
      ZORVEX_SETTING(state_options.camera_relative_rotation_sigma),
      ZORVEX_SETTING(state_options.camera_relative_position_sigma),
      ZORVEX_SETTING(state_options.estimate_imu_intrinsics),
      ZORVEX_SETTING(state_options.estimate_gravity_sensitivity),
      ZORVEX_SETTING(state_options.imu_intrinsic_model),
      ZORVEX_SETTING(state_options.max_clones),
      ZORVEX_SETTING(state_options.max_slam_landmarks),
      ZORVEX_SETTING(state_options.max_slam_per_update),
      ZORVEX_SETTING(state_options.max_msckf_per_update),
      ZORVEX_SETTING(state_options.msckf_feature_representation),
      ZORVEX_SETTING(state_options.slam_feature_representation),
      ZORVEX_SETTING(init_options.window_length),
      ZORVEX_SETTING(init_options.imu_excitation_threshold),
      ZORVEX_SETTING(init_options.disparity_threshold),
      ZORVEX_SETTING(init_options.max_feature_count),
      ZORVEX_SETTING(init_options.use_dynamic_initializer),
      ZORVEX_SETTING(init_options.solver_max_iterations),
      ZORVEX_SETTING(init_options.solver_threads),
      ZORVEX_SETTING(init_options.solver_max_seconds),
      ZORVEX_SETTING(init_options.dynamic_pose_count),
      ZORVEX_SETTING(init_options.dynamic_min_rotation_deg),
      ZORVEX_SETTING(init_options.inflate_orientation),
      ZORVEX_SETTING(init_options.inflate_velocity),
      ZORVEX_SETTING(init_options.inflate_gyro_bias),
      ZORVEX_SETTING(init_options.inflate_accel_bias),
      ZORVEX_SETTING(init_options.covariance_min_reciprocal_condition),
      ZORVEX_SETTING(init_options.gyro_bias_guess),
      ZORVEX_SETTING(init_options.accel_bias_guess),
      ZORVEX_SETTING(init_options.gyro_bias_prior_sigma),
      ZORVEX_SETTING(init_options.accel_bias_prior_sigma),
      ZORVEX_SETTING(init_options.pixel_sigma),
      ZORVEX_SETTING(slam_delay),
      ZORVEX_SETTING(use_zero_velocity_update),
      ZORVEX_SETTING(zupt_max_velocity),
      ZORVEX_SETTING(zupt_noise_multiplier),
      ZORVEX_SETTING(zupt_max_disparity),
      ZORVEX_SETTING(zupt_only_at_beginning),
      ZORVEX_SETTING(imu_noises.gyro_noise),
      ZORVEX_SETTING(imu_noises.gyro_bias_walk),
      ZORVEX_SETTING(imu_noises.accel_noise),
      ZORVEX_SETTING(imu_noises.accel_bias_walk),
      ZORVEX_SETTING(msckf_options.chi_squared_multiplier),
      ZORVEX_SETTING(msckf_options.sigma_pixel),
      ZORVEX_SETTING(slam_options.chi_squared_multiplier),
      ZORVEX_SETTING(slam_options.sigma_pixel),
      ZORVEX_SETTING(zupt_options.chi_squared_multiplier),
      ZORVEX_SETTING(zupt_options.sigma_pixel),
      ZORVEX_SETTING(gravity_magnitude),
      ZORVEX_SETTING(imu_gyro_matrix_params),
      ZORVEX_SETTING(imu_accel_matrix_params),
      ZORVEX_SETTING(imu_gravity_sensitivity),
      ZORVEX_SETTING(imu_accel_rotation),
      ZORVEX_SETTING(imu_gyro_rotation),
      ZORVEX_SETTING(camera_imu_time_offset),
      ZORVEX_SETTING(use_tracker_ids),
      ZORVEX_SETTING(featinit_options.depth_only),
      ZORVEX_SETTING(featinit_options.refine),
      ZORVEX_SETTING(featinit_options.max_iterations),
      ZORVEX_SETTING(featinit_options.initial_lambda),
      ZORVEX_SETTING(featinit_options.max_lambda),
      ZORVEX_SETTING(featinit_options.min_step_norm),
      ZORVEX_SETTING(featinit_options.min_relative_cost_decrease),
      ZORVEX_SETTING(featinit_options.lambda_multiplier),
      ZORVEX_SETTING(featinit_options.min_depth),
      ZORVEX_SETTING(featinit_options.max_depth),
      ZORVEX_SETTING(featinit_options.max_distance_to_baseline),
      ZORVEX_SETTING(featinit_options.max_condition_number),
  };
#undef ZORVEX_SETTING
}

/// Names of the settings in which `options` differs from the node's settings.
std::set<std::string> differences_from_node_settings(const VioManagerOptions& options) {
  const auto node = settings_of(zorvex_vio::perception_node_settings());
  std::set<std::string> differ;
  // Walking one map is enough, and at() finds every name, because both maps come from settings_of
  // and so hold the same keys.
  for (const auto& [name, value] : settings_of(options))
    if (node.at(name) != value) differ.insert(name);
  return differ;
}

/// A rectified 640 x 400 image's camera info (only the projection matrix is read).
sensor_msgs::msg::CameraInfo rectified_info(double tx) {
  sensor_msgs::msg::CameraInfo info;
  info.width = 640;
  info.height = 400;
  // Row-major 3 x 4 projection matrix: focal length 450 px, principal point (320, 200) at the
  // centre of the image. The fourth entry is minus focal length times baseline, in pixels times
  // metres, and 0 for the first camera of the pair.
  info.p = {450.0, 0.0, 320.0, tx, 0.0, 450.0, 200.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  return info;
}

struct SettingsCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything. The options are
  // built when the test calls it, not while the table is initialized.
  VioManagerOptions (*make)();
  // The exact set, not an upper bound: a listed setting that no longer differs fails the test just
  // as an unlisted one that does.
  std::set<std::string> differ;  ///< what this user decides itself (cameras aside)
  int camera_count;
};

VioManagerOptions node_with(const zorvex_perception::OnlineCalibration& online,
                            bool use_tracker_ids) {
  const zorvex_perception::BoardProfile profile = zorvex_perception::board_profile("DM9098");
  // The second camera's entry is -0.075 * 450 = -33.75, which describes a 7.5 cm baseline. The
  // placement gets the same 0.075, so change both together to keep describing one rig.
  return zorvex_perception::make_vio_options(
      rectified_info(0.0), rectified_info(-0.075 * 450.0), profile,
      zorvex_perception::drawing_camera_placement(0.075), online, use_tracker_ids);
}

zorvex_sim::Calibration session_calibration(double gravity) {
  zorvex_sim::Calibration calibration;
  // Gravity is the one value set here; everything else keeps the default of Calibration. The cases
  // expect 9.795 to agree with the node's settings and 9.81 to show up as a difference in
  // gravity_magnitude alone.
  calibration.gravity = gravity;
  return calibration;
}

// The node with its ROS parameters' defaults (no online calibration, the camera's tracker ids),
// the node with online calibration and the keypoint network, and zorvex_replay's options for a
// stereo, a mono and a session under another gravity.
const SettingsCase kCases[] = {
    {"node, default parameters", [] { return node_with({}, true); }, {}, 2},
    {"node, online calibration, network features",
     [] {
       // Both online calibration flags on, which accounts for the two estimate_ entries expected
       // below; the false accounts for use_tracker_ids.
       return node_with({true, true}, false);
     },
     {"state_options.estimate_camera_extrinsics", "state_options.estimate_time_offset",
      "use_tracker_ids"},
     2},
    {"replay, stereo session",
     [] { return zorvex_tools::options_for_session(session_calibration(9.795), false); },
     {},
     2},
    {"replay, mono",
     [] { return zorvex_tools::options_for_session(session_calibration(9.795), true); },
     {},
     1},
    {"replay, session under 9.81 m/s^2",
     [] { return zorvex_tools::options_for_session(session_calibration(9.81), false); },
     {"gravity_magnitude"},
     2},
};

TEST(NodeSettings, NodeAndToolsRunTheLibrarysNodeSettings) {
  for (const SettingsCase& c : kCases) {
    // All cases run through the same assertions, so the trace is what names the failing one.
    SCOPED_TRACE(c.name);
    const VioManagerOptions options = c.make();
    EXPECT_EQ(differences_from_node_settings(options), c.differ);
    // The cameras are complete, and what the initializer gets is built from the same record.
    EXPECT_EQ(options.state_options.camera_count, c.camera_count);
    // settings_of leaves the cameras out, so a missing model or extrinsic would not appear among
    // the differences; the sizes are checked against the count here.
    EXPECT_EQ(options.camera_models.size(), static_cast<std::size_t>(c.camera_count));
    EXPECT_EQ(options.camera_extrinsics.size(), static_cast<std::size_t>(c.camera_count));
    // Builds a manager from the options and discards it at once: the settings must be accepted
    // together, not merely match one by one.
    EXPECT_NO_THROW(zorvex_vio::VioManager{options});
  }
}

// An override of replay's --set changes that setting and nothing else.
TEST(NodeSettings, ReplayOverrideChangesOnlyItsSetting) {
  struct Override {
    const char* assignment;
    std::set<std::string> differ;
  };
  // Each value has to differ from the node's own, otherwise the override would leave no difference
  // and the expected set would not match. sigma_pixel reaches two updaters at once, while
  // zupt_options.sigma_pixel must stay as it was.
  const Override overrides[] = {
      {"integration_scheme=2", {"state_options.integration_scheme"}},
      {"sigma_pixel=2", {"msckf_options.sigma_pixel", "slam_options.sigma_pixel"}},
      {"init_window_length=1.5", {"init_options.window_length"}},
  };
  for (const Override& o : overrides) {
    // Fresh options for each override, so that one assignment does not carry over into the next.
    // This is the stereo session that shows no differences in the test above, so whatever differs
    // now comes from the override.
    VioManagerOptions options =
        zorvex_tools::options_for_session(session_calibration(9.795), false);
    zorvex_tools::apply_setting(options, o.assignment);
    EXPECT_EQ(differences_from_node_settings(options), o.differ) << o.assignment;
  }
}

}  // namespace
