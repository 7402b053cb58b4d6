#ifndef ZORVEX_SIM_STEREO_RIG_HPP
#define ZORVEX_SIM_STEREO_RIG_HPP

#include <string>

#include <Eigen/Core>

namespace zorvex_sim {

/// How a camera board mounts its IMU in the camera body frame B (x forward, y left, z up).
struct BoardProfile {
  std::string name;
  /// Columns are the IMU axes expressed in B.
  Eigen::Matrix3d R_BI = Eigen::Matrix3d::Identity();
  /// IMU origin in B, metres.
  Eigen::Vector3d t_BI = Eigen::Vector3d::Zero();
};

/// The board's IMU mounting by exact board name ("DM2080", "BC2087", "DM9098", "NG9097");
/// any other name gets identity rotation and zero offset.
BoardProfile board_profile(const std::string& board_name);

/// Rectified stereo pair (camera 0 left, camera 1 right), pinhole without distortion, both with
/// the same intrinsics and orientation. Camera frames are optical: x right, y down, z forward.
struct StereoRig {
  int width = 640;
  int height = 400;
  double fx = 452.3;  ///< px; about 71 degrees horizontal field of view at 640 columns
  double fy = 452.3;
  double cx = 318.6;
  double cy = 201.3;
  double baseline = 0.075;  ///< m, left to right camera
  BoardProfile board;
  /// Lens distortion of camera 0: "none" (rectified pinhole), "radtan" (k1, k2, p1, p2) or
  /// "equidistant" (fisheye k1..k4). A distorted camera is used alone: its features carry no
  /// disparity.
  std::string distortion_model = "none";
  Eigen::Vector4d distortion = Eigen::Vector4d::Zero();

  bool distorted() const { return distortion_model != "none"; }

  /// Pixel of a point on the normalised image plane z = 1 of camera 0, through the lens model.
  Eigen::Vector2d pixel(const Eigen::Vector2d& normalized) const;

  /// Rotation from IMU to camera axes (both cameras), as the perception node builds it:
  /// R_ItoC = P^T R_BI with P^T rows (0,-1,0), (0,0,-1), (1,0,0).
  Eigen::Matrix3d R_ItoC() const;
  /// IMU origin in camera `cam` (0 or 1), as the node builds it: P^T t_BI shifted by +h (left)
  /// or -h (right) along optical x, h = baseline / 2 computed in single precision.
  Eigen::Vector3d p_IinC(int cam) const;
  /// The same rotation as a JPL quaternion q_ItoC stored (x, y, z, w), w >= 0.
  Eigen::Vector4d q_ItoC() const;

  /// Throws std::invalid_argument unless sizes, intrinsics and baseline are positive and finite
  /// and the distortion model is known with finite coefficients.
  void validate() const;
};

/// JPL quaternion (x, y, z, w), w >= 0, whose matrix is R (q_AtoB for R = R_AtoB). Numerically it
/// equals the Hamilton quaternion of R^T.
Eigen::Vector4d jpl_quaternion(const Eigen::Matrix3d& R);
/// Rotation matrix of a JPL quaternion (x, y, z, w); the inverse of jpl_quaternion().
Eigen::Matrix3d jpl_rotation(const Eigen::Vector4d& q);

}  // namespace zorvex_sim

#endif  // ZORVEX_SIM_STEREO_RIG_HPP
