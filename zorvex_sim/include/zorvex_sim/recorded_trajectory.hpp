#ifndef ZORVEX_SIM_RECORDED_TRAJECTORY_HPP
#define ZORVEX_SIM_RECORDED_TRAJECTORY_HPP

#include <cstddef>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "zorvex_sim/bspline_trajectory.hpp"

namespace zorvex_sim {

/// One recorded pose of the body (IMU) frame I in the global frame G.
struct PoseSample {
  /// Seconds since the first sample of the file.
  double timestamp = 0.0;
  Eigen::Vector3d p_IinG = Eigen::Vector3d::Zero();
  /// Maps I-coordinates into G.
  Eigen::Matrix3d R_ItoG = Eigen::Matrix3d::Identity();
};

enum class PoseFileFormat {
  kAuto,   ///< comma-separated lines: EuRoC; whitespace-separated: TUM
  kEuroc,  ///< t[ns], px, py, pz, qw, qx, qy, qz, ... (Hamilton, body to world)
  kTum,    ///< t[s] px py pz qx qy qz qw (Hamilton, body to world)
};

/// Reads a pose file. Lines starting with '#' and empty lines are skipped. Times are made
/// relative to the first pose. Throws std::runtime_error naming the file and line for anything
/// malformed: too few or non-numeric columns, non-finite values, a quaternion far from unit
/// length, times that do not increase, or fewer than 4 poses.
std::vector<PoseSample> read_pose_file(const std::string& path,
                                       PoseFileFormat format = PoseFileFormat::kAuto);

/// How closely a fitted curve follows its samples.
struct FitResidual {
  std::size_t samples = 0;
  double position_rms = 0.0;  ///< m
  double position_max = 0.0;  ///< m
  double rotation_rms = 0.0;  ///< rad
  double rotation_max = 0.0;  ///< rad
};

struct FitResult {
  BSplineTrajectory trajectory;
  FitResidual residual;
};

/// Least-squares fit of a uniform cubic B-spline pose curve with the given knot spacing (s) to
/// samples: linear least squares for position, Gauss-Newton on the SO(3) control rotations for
/// orientation. The curve covers [first sample time, last sample time]. A knot spacing of a few
/// sample periods smooths millimetre-level pose noise before the curve is differentiated.
/// Throws std::invalid_argument for a non-positive spacing or too few samples.
FitResult fit_bspline_trajectory(const std::vector<PoseSample>& samples, double knot_spacing);

/// Residual of a curve against samples (samples outside the curve's time range are skipped).
FitResidual fit_residual(const BSplineTrajectory& trajectory,
                         const std::vector<PoseSample>& samples);

}  // namespace zorvex_sim

#endif  // ZORVEX_SIM_RECORDED_TRAJECTORY_HPP
