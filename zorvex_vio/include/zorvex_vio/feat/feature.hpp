#ifndef ZORVEX_VIO_FEAT_FEATURE_HPP
#define ZORVEX_VIO_FEAT_FEATURE_HPP

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

namespace zorvex_vio {

/// All observations of one feature, per camera, in arrival (= increasing time) order.
///
/// For every camera id c present, `measurements_raw[c]`, `measurements_norm[c]` and
/// `measurement_times[c]` have the same length and element k of each describes the same
/// observation. A Feature has no lock: whoever holds it must not share it across threads.
struct Feature {
  /// Unique id within its database.
  std::size_t id = 0;
  /// Set once the feature's measurements were consumed; FeatureDatabase::cleanup erases it.
  bool discard = false;
  /// Pixel positions (u, v) per camera id.
  std::unordered_map<std::int32_t, std::vector<Eigen::Vector2f>> measurements_raw;
  /// Normalized image coordinates (x, y) on the plane z = 1 of the camera, per camera id.
  std::unordered_map<std::int32_t, std::vector<Eigen::Vector2f>> measurements_norm;
  /// Observation times in seconds, per camera id.
  std::unordered_map<std::int32_t, std::vector<double>> measurement_times;
  /// Camera whose frame anchors the triangulated position; -1 until triangulated.
  std::int32_t anchor_camera = -1;
  /// Time (s) of the clone that anchors the position; 0 until triangulated.
  double anchor_time = 0.0;
  /// Position in the anchor camera's frame (m).
  Eigen::Vector3d position_in_anchor = Eigen::Vector3d::Zero();
  /// Position in the global frame (m).
  Eigen::Vector3d position_in_global = Eigen::Vector3d::Zero();

  /// Keeps only the measurements whose time is exactly one of `valid_times`.
  void clean_old_measurements(const std::vector<double>& valid_times);
  /// Removes the measurements whose time is exactly one of `invalid_times`.
  void clean_invalid_measurements(const std::vector<double>& invalid_times);
  /// Removes the measurements with time <= `timestamp`.
  void clean_older_measurements(double timestamp);

  /// Appends one observation to camera `cam_id`'s three lists, all or nothing.
  void add_measurement(std::int32_t cam_id, double timestamp, const Eigen::Vector2f& raw,
                       const Eigen::Vector2f& norm);
  /// True when no camera has any measurement left.
  bool empty() const;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_FEAT_FEATURE_HPP
