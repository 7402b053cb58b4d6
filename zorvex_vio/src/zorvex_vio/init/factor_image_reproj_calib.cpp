/*
 * Compares a measured pixel with the projection of a 3D point while pose, point, extrinsics and
 * intrinsics are all free to move. Evaluation carries the point from the global frame through the
 * IMU frame to the camera, divides by depth and distorts it, then runs the same chain backwards
 * for the Jacobians. A camera object is built anew on each call, so no calibration is carried over
 * between evaluations.
 */
#include "factor_image_reproj_calib.hpp"

#include <exception>
#include <memory>

#include "zorvex_vio/feat/cam_equi.hpp"
#include "zorvex_vio/feat/cam_radtan.hpp"
#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {

Factor_ImageReprojCalib::Factor_ImageReprojCalib(const Eigen::Vector2d& uv_meas, double pix_sigma,
                                                 bool is_fisheye)
    : uv_meas_(uv_meas),
      pix_sigma_(pix_sigma),
      is_fisheye_(is_fisheye),
      sqrt_info(Eigen::Matrix2d::Identity() / pix_sigma) {
  set_num_residuals(2);
  for (int size : {4, 3, 3, 4, 3, 8})
    mutable_parameter_block_sizes()->push_back(size);
}

bool Factor_ImageReprojCalib::Evaluate(double const* const* parameters, double* residuals,
                                       double** jacobians) const {
  const Eigen::Vector4d q_GtoI = Eigen::Map<const Eigen::Vector4d>(parameters[0]);
  const Eigen::Vector3d p_IinG = Eigen::Map<const Eigen::Vector3d>(parameters[1]);
  const Eigen::Vector3d p_FinG = Eigen::Map<const Eigen::Vector3d>(parameters[2]);
  const Eigen::Vector4d q_ItoC = Eigen::Map<const Eigen::Vector4d>(parameters[3]);
  const Eigen::Vector3d p_IinC = Eigen::Map<const Eigen::Vector3d>(parameters[4]);
  const Eigen::Matrix<double, 8, 1> calibration =
      Eigen::Map<const Eigen::Matrix<double, 8, 1>>(parameters[5]);

  const Eigen::Matrix3d R_GtoI = quat_to_rotation(q_GtoI);
  const Eigen::Matrix3d R_ItoC = quat_to_rotation(q_ItoC);
  const Eigen::Vector3d p_FinI = R_GtoI * (p_FinG - p_IinG);
  const Eigen::Vector3d p_FinC = R_ItoC * p_FinI + p_IinC;
  const Eigen::Vector2d uv_norm(p_FinC(0) / p_FinC(2), p_FinC(1) / p_FinC(2));

  // A camera model filled with the current calibration distorts the point exactly as the
  // tracker's model does.
  std::unique_ptr<CamBase> camera;
  if (is_fisheye_) {
    camera = std::make_unique<CamEqui>(0, 0);
  } else {
    camera = std::make_unique<CamRadtan>(0, 0);
  }
  try {
    camera->set_calibration(Eigen::MatrixXd(calibration));
  } catch (const std::exception&) {
    // Turning the exception into false lets Ceres handle a refused calibration as a failed
    // evaluation instead of unwinding through the solver.
    return false;
  }
  const Eigen::Vector2d uv_dist = camera->distort_point(uv_norm);

  // The weight enters through M, so residual and Jacobians scale together.
  const Eigen::Matrix2d M = weight * sqrt_info;
  Eigen::Map<Eigen::Vector2d>{residuals} = M * (uv_dist - uv_meas_);
  if (jacobians == nullptr) return true;

  Eigen::MatrixXd H_dz_dzn;
  Eigen::MatrixXd H_dz_dzeta;
  camera->distortion_jacobians(uv_norm, H_dz_dzn, H_dz_dzeta);
  Eigen::Matrix<double, 2, 3> H_dzn_dpfc;
  const double z = p_FinC(2);
  // For p_FinC = (1, 2, 2) the rows are (0.5, 0, -0.25) and (0, 0.5, -0.5).
  H_dzn_dpfc << 1.0 / z, 0.0, -p_FinC(0) / (z * z),  //
      0.0, 1.0 / z, -p_FinC(1) / (z * z);
  const Eigen::Matrix<double, 2, 3> H_p = M * H_dz_dzn * H_dzn_dpfc;

  using Row4 = Eigen::Matrix<double, 2, 4, Eigen::RowMajor>;
  using Row3 = Eigen::Matrix<double, 2, 3, Eigen::RowMajor>;
  using Row8 = Eigen::Matrix<double, 2, 8, Eigen::RowMajor>;
  if (jacobians[0] != nullptr) {
    Eigen::Map<Row4> J(jacobians[0]);
    // A left error changes p_FinI by skew(p_FinI) dtheta, which R_ItoC then carries into the
    // camera frame.
    J.leftCols<3>() = H_p * R_ItoC * skew_symmetric(p_FinI);
    J.col(3).setZero();
  }
  if (jacobians[1] != nullptr) Eigen::Map<Row3>{jacobians[1]} = -H_p * R_ItoC * R_GtoI;
  if (jacobians[2] != nullptr) Eigen::Map<Row3>{jacobians[2]} = H_p * R_ItoC * R_GtoI;
  if (jacobians[3] != nullptr) {
    Eigen::Map<Row4> J(jacobians[3]);
    // The lever is the rotated point without p_IinC, because that translation is added after the
    // rotation.
    J.leftCols<3>() = H_p * skew_symmetric(R_ItoC * p_FinI);
    J.col(3).setZero();
  }
  if (jacobians[4] != nullptr) Eigen::Map<Row3>{jacobians[4]} = H_p;
  if (jacobians[5] != nullptr) Eigen::Map<Row8>{jacobians[5]} = M * H_dz_dzeta;
  return true;
}

}  // namespace zorvex_vio
