#include "zorvex_perception/measurement_inputs.hpp"

#include <cmath>

#include <opencv2/core.hpp>

namespace zorvex_perception {

std::int64_t imu_sample_time_ns(std::int64_t accel_ns, std::int64_t gyro_ns) {
  // Of opposite signs the sum cannot overflow. Of equal signs, halve first: the halves' sum
  // fits, and the two remainders (both of the sum's sign) add the carry that truncation of
  // the full sum would keep.
  if ((accel_ns < 0) != (gyro_ns < 0)) return (accel_ns + gyro_ns) / 2;
  return accel_ns / 2 + gyro_ns / 2 + (accel_ns % 2 + gyro_ns % 2) / 2;
}

cv::Mat disparity_map(const cv::Mat& depth_mm, double scale) {
  cv::Mat disparity;
  cv::divide(scale, depth_mm, disparity, CV_32F);
  // A floating-point result of a division by zero is infinite (OpenCV 4); a pixel without
  // depth means "no right observation", which the estimator and the bundle expect as 0.
  disparity.setTo(0.0f, depth_mm == 0);
  return disparity;
}

float disparity_at(const cv::Mat& disparity, float x, float y) {
  if (!std::isfinite(x) || !std::isfinite(y) || disparity.type() != CV_32FC1) return 0.0f;
  // Compare before converting: a float beyond int's range has no defined conversion.
  if (!(x > -1.0f && y > -1.0f && x < static_cast<float>(disparity.cols) &&
        y < static_cast<float>(disparity.rows))) {
    return 0.0f;
  }
  const int column = static_cast<int>(x);  // truncation toward zero
  const int row = static_cast<int>(y);
  if (column >= disparity.cols || row >= disparity.rows) return 0.0f;
  return disparity.at<float>(row, column);
}

}  // namespace zorvex_perception
