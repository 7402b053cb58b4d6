#include "zorvex_vio/feat/cam_equi.hpp"

#include <cmath>

#include <opencv2/calib3d.hpp>

namespace zorvex_vio {

cv::Point2f CamEqui::undistort_point(const cv::Point2f& pixel) const {
  require_calibration();
  cv::Point2f src = pixel;
  cv::Point2f dst;
  cv::Mat src_mat(1, 1, CV_32FC2, &src);
  cv::Mat dst_mat(1, 1, CV_32FC2, &dst);
  cv::fisheye::undistortPoints(src_mat, dst_mat, camera_matrix_, distortion_coefficients_);
  return dst;
}

cv::Point2f CamEqui::distort_point(const cv::Point2f& normalized) const {
  require_calibration();
  const double fx = calibration_(0), fy = calibration_(1), cx = calibration_(2),
               cy = calibration_(3);
  const double k1 = calibration_(4), k2 = calibration_(5), k3 = calibration_(6),
               k4 = calibration_(7);
  const float x = normalized.x, y = normalized.y;
  const double r = std::sqrt(std::fma(x, x, y * y));
  double scale = 1.0;  // at the image centre the distortion is the identity
  if (r > 1e-8) {
    const double theta = std::atan(r);
    const double t2 = theta * theta;
    const double theta_d = theta * (1.0 + t2 * (k1 + t2 * (k2 + t2 * (k3 + t2 * k4))));
    scale = theta_d / r;
  }
  return cv::Point2f(static_cast<float>(fx * (scale * x) + cx),
                     static_cast<float>(fy * (scale * y) + cy));
}

void CamEqui::distortion_jacobians(const Eigen::Vector2d& normalized, Eigen::MatrixXd& H_point,
                                   Eigen::MatrixXd& H_intrinsics) const {
  require_calibration();
  const double fx = calibration_(0), fy = calibration_(1);
  const double k1 = calibration_(4), k2 = calibration_(5), k3 = calibration_(6),
               k4 = calibration_(7);
  const Eigen::Vector2d p = normalized;
  const double r2 = p.squaredNorm();
  const double r = std::sqrt(r2);
  const double theta = std::atan(r);
  const double t2 = theta * theta;
  const double t3 = t2 * theta, t5 = t3 * t2, t7 = t5 * t2, t9 = t7 * t2;
  const double theta_d = theta + k1 * t3 + k2 * t5 + k3 * t7 + k4 * t9;

  H_point = Eigen::MatrixXd::Zero(2, 2);
  H_intrinsics = Eigen::MatrixXd::Zero(2, 8);

  if (r2 <= 1e-16) {
    // At the centre theta_d / r -> 1 + k1 theta^2 + ... -> 1: the distortion is the identity to
    // first order, so the point Jacobian is the focal-length scaling. The intrinsics Jacobian
    // uses 1/r -> 1 (its distortion columns vanish with theta^3 anyway).
    H_point(0, 0) = fx;
    H_point(1, 1) = fy;
    H_intrinsics(0, 0) = p.x();
    H_intrinsics(1, 1) = p.y();
    H_intrinsics(0, 2) = 1.0;
    H_intrinsics(1, 3) = 1.0;
    const double powers[4] = {t3, t5, t7, t9};
    for (int k = 0; k < 4; ++k) {
      H_intrinsics(0, 4 + k) = fx * p.x() * powers[k];
      H_intrinsics(1, 4 + k) = fy * p.y() * powers[k];
    }
    return;
  }

  const double inv_r = 1.0 / r;
  const double scale = theta_d * inv_r;
  // d(theta_d)/dr = d(theta_d)/d(theta) * d(theta)/dr with d(atan r)/dr = 1 / (1 + r^2).
  const double dtheta_d_dr =
      (1.0 + 3.0 * k1 * t2 + 5.0 * k2 * t2 * t2 + 7.0 * k3 * t3 * t3 + 9.0 * k4 * t2 * t3 * t3) /
      (1.0 + r2);
  // d(p * theta_d / r)/dp = scale I + g n^T with n = p / r the radial direction.
  const Eigen::Vector2d n = p * inv_r;
  const Eigen::Vector2d g = n * dtheta_d_dr - p * theta_d * inv_r * inv_r;
  const Eigen::Matrix2d M = scale * Eigen::Matrix2d::Identity() + g * n.transpose();
  H_point.row(0) = fx * M.row(0);
  H_point.row(1) = fy * M.row(1);

  H_intrinsics(0, 0) = p.x() * scale;
  H_intrinsics(1, 1) = p.y() * scale;
  H_intrinsics(0, 2) = 1.0;
  H_intrinsics(1, 3) = 1.0;
  const double powers[4] = {t3, t5, t7, t9};
  for (int k = 0; k < 4; ++k) {
    H_intrinsics(0, 4 + k) = fx * p.x() * inv_r * powers[k];
    H_intrinsics(1, 4 + k) = fy * p.y() * inv_r * powers[k];
  }
}

}  // namespace zorvex_vio
