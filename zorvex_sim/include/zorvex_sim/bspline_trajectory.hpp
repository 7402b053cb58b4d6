#ifndef ZORVEX_SIM_BSPLINE_TRAJECTORY_HPP
#define ZORVEX_SIM_BSPLINE_TRAJECTORY_HPP

#include <vector>

#include <Eigen/Core>

namespace zorvex_sim {

/// Kinematic state of the IMU (body) frame I in the z-up global frame G at one time.
struct TrajectoryState {
  /// Time in seconds.
  double timestamp = 0.0;
  /// Rotation matrix mapping I-coordinates into G: p_G = R_ItoG * p_I.
  Eigen::Matrix3d R_ItoG = Eigen::Matrix3d::Identity();
  /// Position of the IMU origin in G, metres.
  Eigen::Vector3d p_IinG = Eigen::Vector3d::Zero();
  /// Velocity of the IMU origin in G, m/s.
  Eigen::Vector3d v_IinG = Eigen::Vector3d::Zero();
  /// Acceleration of the IMU origin in G (kinematic, gravity not included), m/s^2.
  Eigen::Vector3d a_IinG = Eigen::Vector3d::Zero();
  /// Angular velocity of I relative to G, expressed in I, rad/s: dR_ItoG/dt = R_ItoG [w]x.
  Eigen::Vector3d w_IinI = Eigen::Vector3d::Zero();
};

/// Uniform cubic B-spline pose trajectory: a cubic B-spline on position and a cumulative cubic
/// B-spline on SO(3). Position is C2 and orientation's angular velocity is C1, so velocity,
/// acceleration and angular velocity are continuous and evaluated in closed form.
///
/// Control point k belongs to time t0 + (k - 1) * dt; segment s covers [t0 + s dt, t0 + (s+1) dt)
/// and blends control points s .. s+3. The curve is defined on [start_time(), end_time()].
class BSplineTrajectory {
 public:
  BSplineTrajectory() = default;
  /// Throws std::invalid_argument for fewer than 4 control points, a non-positive or
  /// non-finite spacing, or rotations that are not proper rotation matrices.
  BSplineTrajectory(double t0, double dt, std::vector<Eigen::Vector3d> positions,
                    std::vector<Eigen::Matrix3d> rotations);

  double start_time() const { return t0_; }
  double end_time() const;
  double knot_spacing() const { return dt_; }

  /// State at time t; t outside [start_time(), end_time()] is clamped to the nearest end.
  TrajectoryState evaluate(double t) const;

  /// Orientation only (cheaper), same clamping as evaluate().
  Eigen::Matrix3d rotation(double t) const;
  /// Position only, same clamping as evaluate().
  Eigen::Vector3d position(double t) const;

  const std::vector<Eigen::Vector3d>& control_positions() const { return positions_; }
  const std::vector<Eigen::Matrix3d>& control_rotations() const { return rotations_; }

 private:
  /// Segment index and normalised time u in [0, 1] of t (clamped).
  void locate(double t, int& segment, double& u) const;

  double t0_ = 0.0;
  double dt_ = 1.0;
  std::vector<Eigen::Vector3d> positions_;
  std::vector<Eigen::Matrix3d> rotations_;
  /// log(R_{k-1}^T R_k) for k >= 1 (entry 0 unused): the rotation increments between controls.
  std::vector<Eigen::Vector3d> increments_;
};

/// SO(3) exponential of a rotation vector (radians).
Eigen::Matrix3d rotation_exp(const Eigen::Vector3d& phi);
/// SO(3) logarithm: rotation vector of R, angle in [0, pi].
Eigen::Vector3d rotation_log(const Eigen::Matrix3d& R);

}  // namespace zorvex_sim

#endif  // ZORVEX_SIM_BSPLINE_TRAJECTORY_HPP
