/*
 * Places the two rectified stereo cameras in the body frame, either from the nominal baseline
 * alone or from the stored calibration. The calibrated path reads each camera's extrinsics and
 * rectification rotation, checks that they are usable rotations, and chains them through the
 * colour camera's axes into body axes. Any failed check discards the partial result and returns
 * the drawing placement with a reason, so the two sources are not mixed.
 */
#include "zorvex_perception/camera_placement.hpp"

#include <cmath>
#include <exception>
#include <vector>

#include <Eigen/Geometry>

namespace zorvex_perception {
namespace {

/// Optical axes (x right, y down, z forward) -> body axes (x forward, y left, z up).
Eigen::Matrix3d optical_to_body() {
  // Columns are the optical axes in body coordinates: optical z (0, 0, 1) maps to body x, and
  // optical x (right) to (0, -1, 0), since body y points left.
  Eigen::Matrix3d P;
  P << 0, 0, 1, -1, 0, 0, 0, -1, 0;
  return P;
}

// Takes the top-left rows x cols block, so a 4 x 4 homogeneous transform can be read as 3 x 4. Too
// few rows or columns, NaN or infinity give false; `out` may already be overwritten then.
bool read_matrix(const std::vector<std::vector<float>>& m, int rows, int cols,
                 Eigen::MatrixXd& out) {
  if (static_cast<int>(m.size()) < rows) return false;
  out.resize(rows, cols);
  for (int r = 0; r < rows; ++r) {
    if (static_cast<int>(m[r].size()) < cols) return false;
    for (int c = 0; c < cols; ++c)
      out(r, c) = static_cast<double>(m[r][c]);
  }
  return out.allFinite();
}

/// Projects a near-rotation read from single precision onto the rotations; false when it is
/// not one.
bool as_rotation(const Eigen::MatrixXd& m, Eigen::Matrix3d& R) {
  // Orthogonality alone would admit a mirror image; the determinant test rejects it.
  if ((m.transpose() * m - Eigen::Matrix3d::Identity()).norm() > 1e-3 || m.determinant() <= 0.0)
    return false;
  R = Eigen::Quaterniond(Eigen::Matrix3d(m)).normalized().toRotationMatrix();
  return true;
}

}  // namespace

RectifiedCameraPlacement drawing_camera_placement(double baseline) {
  RectifiedCameraPlacement p;
  p.R_CtoB = optical_to_body();
  // The midpoint is the origin: a baseline of 0.075 m puts the left camera at y = +0.0375 and the
  // right at y = -0.0375.
  const double h = static_cast<double>(static_cast<float>(baseline) / 2.0f);
  p.p_CinB = {Eigen::Vector3d(0.0, h, 0.0), Eigen::Vector3d(0.0, -h, 0.0)};
  return p;
}

RectifiedCameraPlacement calibrated_camera_placement(const dai::CalibrationHandler& calibration,
                                                     const BoardProfile& profile, double baseline) {
  auto fallback = [&](const std::string& reason) {
    RectifiedCameraPlacement p = drawing_camera_placement(baseline);
    p.fallback_reason = reason;
    return p;
  };
  if (profile.base_between_stereo)
    return fallback(
        "the base frame lies between the stereo cameras; no colour camera to place "
        "them against");

  const Eigen::Matrix3d P = optical_to_body();
  const dai::CameraBoardSocket sockets[2] = {dai::CameraBoardSocket::CAM_B,
                                             dai::CameraBoardSocket::CAM_C};
  RectifiedCameraPlacement placement;
  Eigen::Matrix3d axes[2];
  // Index 0 is left and 1 is right, the order `p_CinB` uses.
  for (int cam = 0; cam < 2; ++cam) {
    Eigen::MatrixXd extrinsic, rectification;
    try {
      if (!read_matrix(
              calibration.getCameraExtrinsics(sockets[cam], dai::CameraBoardSocket::CAM_A, false),
              3, 4, extrinsic) ||
          !read_matrix(cam == 0 ? calibration.getStereoLeftRectificationRotation()
                                : calibration.getStereoRightRectificationRotation(),
                       3, 3, rectification)) {
        return fallback("stereo extrinsics or rectification rotations are malformed");
      }
    } catch (const std::exception& e) {
      return fallback(std::string("calibration without stereo extrinsics or rectification (") +
                      e.what() + ")");
    }
    Eigen::Matrix3d R_rawtoA, R_rawtorect;
    if (!as_rotation(extrinsic.leftCols<3>(), R_rawtoA) || !as_rotation(rectification, R_rawtorect))
      return fallback("a stored camera rotation is not a rotation");
    // p_A = R_rawtoA p_raw + t and p_rect = R_rawtorect p_raw, so the rectified camera's axes
    // in A are R_rawtoA R_rawtorect^T; body axes are P times colour optical axes.
    axes[cam] = P * R_rawtoA * R_rawtorect.transpose();
    // Rectification turns a camera about its own centre, so the raw camera's position holds for
    // the rectified one. An offset of (-3.75, 0, 0) cm in colour optical axes becomes (0, 0.0375,
    // 0) m.
    placement.p_CinB[cam] = P * extrinsic.col(3) * 0.01;  // centimetres -> metres
    if (placement.p_CinB[cam].norm() > 0.3)
      return fallback("a stereo camera lies more than 0.3 m from the colour camera");
  }
  // One `R_CtoB` serves both cameras, which holds only if their rectified axes agree. The angle of
  // the relative rotation measures this; beyond 0.5 degrees the left axes could not stand for the
  // right.
  const double disagreement = Eigen::AngleAxisd(axes[0].transpose() * axes[1]).angle();
  if (disagreement > 0.5 * M_PI / 180.0)
    return fallback("the rectified left and right cameras' axes differ by " +
                    std::to_string(disagreement * 180.0 / M_PI) + " degrees");
  placement.R_CtoB = axes[0];
  return placement;
}

}  // namespace zorvex_perception
