#ifndef ZORVEX_VIO_INIT_FACTOR_IMAGE_REPROJ_CALIB_HPP
#define ZORVEX_VIO_INIT_FACTOR_IMAGE_REPROJ_CALIB_HPP

#include <ceres/cost_function.h>
#include <Eigen/Core>

namespace zorvex_vio {

/// Reprojection of a global point into one camera, with the camera's extrinsic and intrinsic
/// calibration as parameters.
///
/// Parameter blocks: q_GtoI (4, JPL), p_IinG (3, m), p_FinG (3, m), q_ItoC (4, JPL),
/// p_IinC (3, m), calibration (8: fx, fy, cx, cy, then the model's four distortion values).
/// p_FinC = R(q_ItoC) R(q_GtoI) (p_FinG - p_IinG) + p_IinC is divided by its depth and
/// distorted by the equidistant model (fisheye) or the radial-tangential one, in single precision
/// like the library's camera models. Residual (2): w (pixel - uv_meas) / pixel_sigma, pixels
/// whitened, w = 1. Quaternion Jacobians are with respect to the left error dtheta (fourth
/// column zero).
class Factor_ImageReprojCalib : public ceres::CostFunction {
 public:
  Factor_ImageReprojCalib(const Eigen::Vector2d& uv_meas, double pix_sigma, bool is_fisheye);

  /// Returns false (step rejected by the solver) only for a calibration the camera models
  /// refuse (non-positive or non-finite focal lengths).
  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override;

  Eigen::Vector2d uv_meas_;
  double pix_sigma_;
  bool is_fisheye_;
  Eigen::Matrix2d sqrt_info;
  double weight = 1.0;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_INIT_FACTOR_IMAGE_REPROJ_CALIB_HPP
