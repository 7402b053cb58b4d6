#ifndef ZORVEX_SIM_STEREO_RIG_HPP
#define ZORVEX_SIM_STEREO_RIG_HPP

#include <array>
#include <cstdint>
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
  /// Whether the board carries a colour camera (then B is its frame; otherwise B lies midway
  /// between the stereo cameras).
  bool has_colour_camera = true;
};

/// The board's IMU mounting by exact board name ("DM2080", "BC2087", "DM9098", "NG9097");
/// any other name gets identity rotation and zero offset.
BoardProfile board_profile(const std::string& board_name);

/// How one unit departs from its drawing. B is the body frame (x forward, y left, z up): the
/// colour camera's frame on boards that have one, the midpoint of the stereo cameras otherwise.
/// C is a rectified camera (optical axes: x right, y down, z forward), I the IMU. All zero or
/// identity: the unit is built exactly as drawn.
struct UnitDeviation {
  /// Axes of the rectified pair relative to the drawing: R_CtoB = rectified_rotation * P, with P
  /// the optical-to-body rotation (rows (0, 0, 1), (-1, 0, 0), (0, -1, 0)).
  Eigen::Matrix3d rectified_rotation = Eigen::Matrix3d::Identity();
  /// Centre of rectified camera 0 (left) and 1 (right) minus its drawing position (0, +-B/2, 0),
  /// in B, m. The rectified cameras share the raw cameras' centres.
  std::array<Eigen::Vector3d, 2> camera_offset = {Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
  /// The stereo rectification rotations the factory stores: p_rectified = R p_raw for the left
  /// (0) and right (1) camera.
  std::array<Eigen::Matrix3d, 2> rectification = {Eigen::Matrix3d::Identity(),
                                                  Eigen::Matrix3d::Identity()};
  /// True IMU mounting against the board table: R_BI_true = R_BI * imu_rotation,
  /// t_BI_true = t_BI + imu_offset (m, in B). No factory calibration measures these.
  Eigen::Matrix3d imu_rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d imu_offset = Eigen::Vector3d::Zero();
  /// Camera clock against the IMU's, s: a frame stamped t was exposed at IMU time
  /// t + time_offset (t_imu = t_cam + time_offset).
  double time_offset = 0.0;
};

/// Rectified stereo pair (camera 0 left, camera 1 right), pinhole without distortion, both with
/// the same intrinsics and orientation. Camera frames are optical: x right, y down, z forward.
/// The geometry methods give the unit's true placement (the drawing plus `unit`).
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

  /// How this unit departs from its drawing (identity: an ideal unit).
  UnitDeviation unit;

  /// True axes of the rectified cameras in B (columns: optical x, y, z).
  Eigen::Matrix3d R_CtoB() const;
  /// True centre of camera `cam` (0 or 1) in B, m: (0, +h, 0) for the left and (0, -h, 0) for
  /// the right one on the drawing, h = baseline / 2 computed in single precision.
  Eigen::Vector3d p_CinB(int cam) const;
  /// True rotation from IMU to camera axes (both cameras): R_CtoB^T R_BI_true. On an ideal unit
  /// P^T R_BI with P^T rows (0,-1,0), (0,0,-1), (1,0,0), as the board table gives it.
  Eigen::Matrix3d R_ItoC() const;
  /// True IMU origin in camera `cam` (0 or 1): R_CtoB^T (t_BI_true - p_CinB(cam)). On an ideal
  /// unit P^T t_BI shifted by +h (left) or -h (right) along optical x.
  Eigen::Vector3d p_IinC(int cam) const;
  /// The same rotation as a JPL quaternion q_ItoC stored (x, y, z, w), w >= 0.
  Eigen::Vector4d q_ItoC() const;
  /// This rig as its factory calibration describes it: rectified axes and camera centres as
  /// measured (boards without a colour camera, which gives them a reference: the drawing's), the
  /// IMU as the board table has it, no clock offset. Intrinsics and baseline stay.
  StereoRig calibrated() const;
  /// The drawing's geometry (board table, symmetric pair, no rectification rotation): what
  /// R_ItoC() and p_IinC() give on an ideal unit.
  Eigen::Matrix3d drawing_R_ItoC() const;
  Eigen::Vector3d drawing_p_IinC(int cam) const;

  /// Throws std::invalid_argument unless sizes, intrinsics and baseline are positive and finite
  /// and the distortion model is known with finite coefficients.
  void validate() const;
};

/// Turns `rig` into one unit as a factory builds it, drawn from `seed` within common tolerances:
/// each raw mono camera mounted within about 0.4 degrees per axis and 0.5 mm of its place, the
/// pair shifted up to 4 mm sideways against the colour camera (boards with one), the rectified
/// axes and the rectification rotations that follow from the raw cameras, focal lengths within
/// 0.5 % and principal points within 3 px of the design, the IMU within about 0.6 degrees per
/// axis and 2.5 mm per axis of the board table, and a camera clock 1-5 ms off the IMU's. The
/// baseline becomes the distance of the drawn camera centres. Intrinsics, baseline, camera
/// centres and rectification are what a factory calibration measures; the IMU mounting and the
/// clock offset are not.
void draw_unit(StereoRig& rig, std::uint64_t seed);

/// Rotation matrix of a rotation vector (rad).
Eigen::Matrix3d rotation_from_vector(const Eigen::Vector3d& rotation_vector);

/// JPL quaternion (x, y, z, w), w >= 0, whose matrix is R (q_AtoB for R = R_AtoB). Numerically it
/// equals the Hamilton quaternion of R^T.
Eigen::Vector4d jpl_quaternion(const Eigen::Matrix3d& R);
/// Rotation matrix of a JPL quaternion (x, y, z, w); the inverse of jpl_quaternion().
Eigen::Matrix3d jpl_rotation(const Eigen::Vector4d& q);

}  // namespace zorvex_sim

#endif  // ZORVEX_SIM_STEREO_RIG_HPP
