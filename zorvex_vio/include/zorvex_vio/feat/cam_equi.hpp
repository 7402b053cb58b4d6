#ifndef ZORVEX_VIO_FEAT_CAM_EQUI_HPP
#define ZORVEX_VIO_FEAT_CAM_EQUI_HPP

#include "zorvex_vio/feat/cam_base.hpp"

namespace zorvex_vio {

/// Fisheye camera with equidistant distortion. With theta = atan(r) of the normalized radius r,
/// the distorted angle is theta (1 + k1 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8);
/// distortion values: k1, k2, k3, k4.
class CamEqui : public CamBase {
 public:
  CamEqui(int width, int height) : CamBase(width, height) {}

  using CamBase::distort_point;
  using CamBase::undistort_point;

  cv::Point2f undistort_point(const cv::Point2f& pixel) const override;
  cv::Point2f distort_point(const cv::Point2f& normalized) const override;
  void distortion_jacobians(const Eigen::Vector2d& normalized, Eigen::MatrixXd& H_point,
                            Eigen::MatrixXd& H_intrinsics) const override;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_FEAT_CAM_EQUI_HPP
