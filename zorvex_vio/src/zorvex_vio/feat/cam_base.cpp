/*
 * Shared base of the camera models: it validates and stores the eight calibration values and
 * adapts double-precision points to the float overloads in CamEqui and CamRadtan. Calibration must
 * be set first, because those overloads call require_calibration, which throws otherwise.
 */
#include "zorvex_vio/feat/cam_base.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace zorvex_vio {

CamBase::CamBase(int width, int height) : width_(width), height_(height) {}

CamBase::~CamBase() = default;

void CamBase::set_calibration(const Eigen::MatrixXd& values) {
  // Only the total is checked, so a 2x4 matrix also passes and is read column by column.
  if (values.size() != 8) {
    throw std::invalid_argument("camera calibration needs 8 values (fx, fy, cx, cy, d0..d3), got " +
                                std::to_string(values.size()));
  }
  if (!values.allFinite()) {
    throw std::invalid_argument("camera calibration holds a non-finite value");
  }
  // Column or row vector alike: read the values in storage order.
  const Eigen::Map<const Eigen::Matrix<double, 8, 1>> v(values.data());
  if (!(v(0) > 0.0) || !(v(1) > 0.0)) {
    throw std::invalid_argument("camera calibration needs positive focal lengths");
  }
  // Every check precedes these writes, so rejected input leaves the previous calibration intact.
  // The three members repeat the same values and must change together.
  calibration_ = v;
  camera_matrix_ = cv::Matx33d(v(0), 0.0, v(2), 0.0, v(1), v(3), 0.0, 0.0, 1.0);
  distortion_coefficients_ = cv::Vec4d(v(4), v(5), v(6), v(7));
}

// The result has float resolution, about 6e-5 px near pixel 1000.
Eigen::Vector2d CamBase::distort_point(const Eigen::Vector2d& normalized) const {
  const cv::Point2f uv = distort_point(
      cv::Point2f(static_cast<float>(normalized.x()), static_cast<float>(normalized.y())));
  return Eigen::Vector2d(uv.x, uv.y);
}

Eigen::Vector2d CamBase::undistort_point(const Eigen::Vector2d& pixel) const {
  const cv::Point2f xy =
      undistort_point(cv::Point2f(static_cast<float>(pixel.x()), static_cast<float>(pixel.y())));
  return Eigen::Vector2d(xy.x, xy.y);
}

void CamBase::require_calibration() const {
  if (!calibrated()) throw std::logic_error("camera model used before set_calibration");
}

}  // namespace zorvex_vio
