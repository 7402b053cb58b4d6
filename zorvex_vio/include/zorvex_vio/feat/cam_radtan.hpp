#ifndef ZORVEX_VIO_FEAT_CAM_RADTAN_HPP
#define ZORVEX_VIO_FEAT_CAM_RADTAN_HPP

#include "zorvex_vio/feat/cam_base.hpp"

namespace zorvex_vio {

/// Pinhole camera with radial-tangential distortion. Distortion values: k1, k2 (radial, on r^2 and
/// r^4 of the normalized radius) and p1, p2 (tangential).
class CamRadtan : public CamBase {
 public:
  CamRadtan(int width, int height) : CamBase(width, height) {}

  using CamBase::distort_point;
  using CamBase::undistort_point;

  cv::Point2f undistort_point(const cv::Point2f& pixel) const override;
  cv::Point2f distort_point(const cv::Point2f& normalized) const override;
  void distortion_jacobians(const Eigen::Vector2d& normalized, Eigen::MatrixXd& H_point,
                            Eigen::MatrixXd& H_intrinsics) const override;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_FEAT_CAM_RADTAN_HPP
