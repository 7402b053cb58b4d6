#include "zorvex_vio/feat/cam_radtan.hpp"

#include <cmath>

#include <opencv2/calib3d.hpp>

namespace zorvex_vio {

cv::Point2f CamRadtan::undistort_point(const cv::Point2f& pixel) const {
  require_calibration();
  // Rectified images have no distortion. The pinhole inverse, computed as OpenCV computes it
  // (in double, with the focal lengths' reciprocals), gives the same numbers without the
  // per-call set-up of cv::undistortPoints, which costs more than the arithmetic.
  if (distortion_coefficients_ == cv::Vec4d::all(0.0)) {
    const double ifx = 1.0 / camera_matrix_(0, 0), ify = 1.0 / camera_matrix_(1, 1);
    return cv::Point2f(static_cast<float>((pixel.x - camera_matrix_(0, 2)) * ifx),
                       static_cast<float>((pixel.y - camera_matrix_(1, 2)) * ify));
  }
  // One CV_32FC2 element on the stack for source and result; no allocation per point.
  cv::Point2f src = pixel;
  cv::Point2f dst;
  cv::Mat src_mat(1, 1, CV_32FC2, &src);
  cv::Mat dst_mat(1, 1, CV_32FC2, &dst);
  // OpenCV's default of five fixed-point iterations leaves errors of several tenths of a pixel
  // near the border of a strongly distorted image; iterate until the re-distorted point is within
  // 1e-4 px of the pixel (it stops after the first iteration when there is no distortion).
  static const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-4);
  cv::undistortPoints(src_mat, dst_mat, camera_matrix_, distortion_coefficients_, cv::noArray(),
                      cv::noArray(), criteria);
  return dst;
}

cv::Point2f CamRadtan::distort_point(const cv::Point2f& normalized) const {
  require_calibration();
  const double fx = calibration_(0), fy = calibration_(1), cx = calibration_(2),
               cy = calibration_(3);
  const double k1 = calibration_(4), k2 = calibration_(5), p1 = calibration_(6),
               p2 = calibration_(7);
  const float x = normalized.x, y = normalized.y;
  // The radius goes through a single-precision square root; its square is formed in double.
  const float r = std::sqrt(x * x + y * y);
  const double r2 = static_cast<double>(r) * r;
  const double radial = 1.0 + r2 * (k1 + k2 * r2);
  const float two_x2 = 2.0f * x * x;
  const float two_y2 = 2.0f * y * y;
  const double xd = x * radial + 2.0 * p1 * x * y + p2 * (r2 + two_x2);
  const double yd = y * radial + 2.0 * p2 * x * y + p1 * (r2 + two_y2);
  return cv::Point2f(static_cast<float>(fx * xd + cx), static_cast<float>(fy * yd + cy));
}

void CamRadtan::distortion_jacobians(const Eigen::Vector2d& normalized, Eigen::MatrixXd& H_point,
                                     Eigen::MatrixXd& H_intrinsics) const {
  require_calibration();
  const double fx = calibration_(0), fy = calibration_(1);
  const double k1 = calibration_(4), k2 = calibration_(5), p1 = calibration_(6),
               p2 = calibration_(7);
  const double x = normalized.x(), y = normalized.y();
  const double x2 = x * x, y2 = y * y, xy = x * y;
  const double r2 = x2 + y2;
  const double radial = k1 * r2 + k2 * r2 * r2;  // radial factor minus one
  const double a = 2.0 * k1 + 4.0 * k2 * r2;     // d(radial)/d(r2) times two
  const double t = 1.0 + radial + 2.0 * p1 * y + 2.0 * p2 * x;

  H_point = Eigen::MatrixXd::Zero(2, 2);
  H_point(0, 0) = fx * (a * x2 + 4.0 * p2 * x + t);
  H_point(0, 1) = fx * (x * (a * y + 2.0 * p1) + 2.0 * p2 * y);
  H_point(1, 0) = fy * (x * (a * y + 2.0 * p1) + 2.0 * p2 * y);
  H_point(1, 1) = fy * (a * y2 + 4.0 * p1 * y + t);

  H_intrinsics = Eigen::MatrixXd::Zero(2, 8);
  // d/d(fx), d/d(fy): the distorted normalized coordinates.
  H_intrinsics(0, 0) = x * (1.0 + radial + 2.0 * p1 * y) + p2 * (2.0 * x2 + r2);
  H_intrinsics(1, 1) = y * (1.0 + radial + 2.0 * p2 * x) + p1 * (2.0 * y2 + r2);
  H_intrinsics(0, 2) = 1.0;
  H_intrinsics(1, 3) = 1.0;
  H_intrinsics(0, 4) = fx * x * r2;
  H_intrinsics(0, 5) = fx * x * r2 * r2;
  H_intrinsics(0, 6) = fx * 2.0 * xy;
  H_intrinsics(0, 7) = fx * (2.0 * x2 + r2);
  H_intrinsics(1, 4) = fy * y * r2;
  H_intrinsics(1, 5) = fy * y * r2 * r2;
  H_intrinsics(1, 6) = fy * (2.0 * y2 + r2);
  H_intrinsics(1, 7) = fy * 2.0 * xy;
}

}  // namespace zorvex_vio
