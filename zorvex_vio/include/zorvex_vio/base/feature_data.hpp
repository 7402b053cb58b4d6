#ifndef ZORVEX_VIO_BASE_FEATURE_DATA_HPP
#define ZORVEX_VIO_BASE_FEATURE_DATA_HPP

#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace zorvex_vio {

/// One stereo frame of features seen by a rectified, calibrated stereo pair.
///
/// Exactly one association aid is filled: `ids` (features associated on the camera by its
/// tracker) or `descriptors` (features to be associated by descriptor matching).
struct FeatureData {
  /// Frame time in seconds, same clock as the IMU samples.
  double timestamp = 0.0;
  /// Camera in whose image `points` lie.
  std::int32_t cam_id_left = 0;
  /// Second camera of the stereo pair.
  std::int32_t cam_id_right = 1;
  /// Pixel position (x = column, y = row) of each feature in the rectified left image.
  std::vector<cv::Point2f> points;
  /// Per point: horizontal disparity in pixels; the feature lies at (x - d, y) in the right
  /// image. Anything but a finite normal float means "no right observation".
  std::vector<float> disparities;
  /// Per point: tracker id (tracker path); empty when descriptors are supplied.
  std::vector<std::uint32_t> ids;
  /// One CV_32F row of 256 values per point (descriptor path); empty when ids are supplied.
  cv::Mat descriptors;
};

/// True when a disparity carries a right-camera observation (a finite normal float).
inline bool has_right_observation(float disparity) {
  return std::isnormal(disparity);
}

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_BASE_FEATURE_DATA_HPP
