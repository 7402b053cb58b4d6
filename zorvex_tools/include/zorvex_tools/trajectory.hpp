#ifndef ZORVEX_TOOLS_TRAJECTORY_HPP
#define ZORVEX_TOOLS_TRAJECTORY_HPP

#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace zorvex_tools {

/// One pose of a body in a world frame: p_BinW and the rotation R_BtoW (the body's axes
/// expressed in the world; as a Hamilton quaternion, the usual TUM / EuRoC convention).
struct StampedPose {
  double timestamp = 0.0;  ///< seconds
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();

  Eigen::Isometry3d transform() const;
};

using Trajectory = std::vector<StampedPose>;

/// Reads a trajectory file, detecting its format from its lines:
/// - TUM: `t x y z qx qy qz qw` separated by spaces, t in seconds;
/// - EuRoC CSV (ground-truth state or pose files): `t_ns, x, y, z, qw, qx, qy, qz[, ...]`.
/// Lines starting with '#' and blank lines are skipped. Throws std::runtime_error naming the
/// file and line for anything it cannot read; the result is sorted by time.
Trajectory read_trajectory(const std::string& path);

/// Writes `t x y z qx qy qz qw` lines with a header comment. Throws std::runtime_error when the
/// file cannot be written.
void write_tum(const std::string& path, const Trajectory& trajectory);

}  // namespace zorvex_tools

#endif  // ZORVEX_TOOLS_TRAJECTORY_HPP
