#ifndef ZORVEX_VIO_CORE_PERCEPTION_NODE_SETTINGS_HPP
#define ZORVEX_VIO_CORE_PERCEPTION_NODE_SETTINGS_HPP

#include "zorvex_vio/core/vio_manager_options.hpp"

namespace zorvex_vio {

/// The estimator settings the perception node runs with, without cameras: the library's
/// defaults (VioManagerOptions) with the uncertainty of the node's camera calibration for
/// online refinement. Everything that runs "with the node's settings" starts from this record:
/// the node itself (which adds its rectified stereo pair, the online calibration its ROS
/// parameters ask for and the feature source), zorvex_replay and the simulated sessions' options
/// (which add the session's cameras and gravity). Cameras are added with
/// `VioManagerOptions::add_camera`.
VioManagerOptions perception_node_settings();

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_CORE_PERCEPTION_NODE_SETTINGS_HPP
