#ifndef ZORVEX_PERCEPTION_MEASUREMENT_INPUTS_HPP
#define ZORVEX_PERCEPTION_MEASUREMENT_INPUTS_HPP

#include <cstdint>

#include <opencv2/core/mat.hpp>

namespace zorvex_perception {

/// Device time (ns) of one IMU sample: the mean of the accelerometer's and the gyroscope's
/// device times, rounded toward zero, without overflowing for any pair of 64-bit values.
std::int64_t imu_sample_time_ns(std::int64_t accel_ns, std::int64_t gyro_ns);

/// Disparity map of a depth image: D = s / depth as 32-bit float, element-wise, with s =
/// fx * baseline * 1000 (pixel-millimetres) for a depth in millimetres (CV_16UC1). Pixels
/// without depth (0) get 0.
cv::Mat disparity_map(const cv::Mat& depth_mm, double scale);

/// Disparity of a feature at pixel (x, y) of the rectified left image: D at row y and column x,
/// both truncated toward zero. A position outside `disparity` (or not finite) has no stereo
/// observation: 0.
float disparity_at(const cv::Mat& disparity, float x, float y);

}  // namespace zorvex_perception

#endif  // ZORVEX_PERCEPTION_MEASUREMENT_INPUTS_HPP
