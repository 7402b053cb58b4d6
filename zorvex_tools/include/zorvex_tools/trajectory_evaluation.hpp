#ifndef ZORVEX_TOOLS_TRAJECTORY_EVALUATION_HPP
#define ZORVEX_TOOLS_TRAJECTORY_EVALUATION_HPP

#include <string>
#include <vector>

#include "zorvex_tools/trajectory.hpp"

namespace zorvex_tools {

/// Pairs of poses with matching timestamps: estimate[i] belongs with reference[i].
struct AssociatedPoses {
  Trajectory estimate;
  Trajectory reference;
};

/// For every estimated pose, the reference pose closest in time, kept when the two stamps are
/// at most `max_time_difference` seconds apart. Each reference pose is used at most once.
AssociatedPoses associate(const Trajectory& estimate, const Trajectory& reference,
                          double max_time_difference = 0.01);

enum class Alignment {
  None,    ///< compare as given
  SE3,     ///< rotation and translation (Umeyama, no scale)
  Sim3,    ///< rotation, translation and scale
  PosYaw,  ///< translation and rotation about gravity (z) only: the unobservable part of VIO
};

/// Parses "none", "se3", "sim3" or "posyaw"; throws std::invalid_argument otherwise.
Alignment parse_alignment(const std::string& name);
std::string to_string(Alignment alignment);

/// Similarity that maps estimate positions onto reference positions, least squares:
/// p_ref ~ scale * rotation * p_est + translation.
struct AlignmentTransform {
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
  double scale = 1.0;
};

/// Least-squares alignment of associated positions. Needs at least 3 pairs (2 for PosYaw) for
/// the rotation; with fewer pairs it returns the identity.
AlignmentTransform align(const AssociatedPoses& poses, Alignment alignment);

/// Applies an alignment to every pose of a trajectory (positions and orientations).
Trajectory apply_alignment(const Trajectory& trajectory, const AlignmentTransform& transform);

/// Summary statistics of a list of errors.
struct ErrorStatistics {
  std::size_t count = 0;
  double rmse = 0.0;
  double mean = 0.0;
  double median = 0.0;
  double std_dev = 0.0;
  double min = 0.0;
  double max = 0.0;
};

ErrorStatistics compute_statistics(std::vector<double> errors);

/// Absolute trajectory error of already associated and aligned poses.
struct AbsoluteError {
  std::vector<double> timestamps;
  std::vector<double> position_errors;  ///< metres
  std::vector<double> rotation_errors;  ///< degrees
  ErrorStatistics position;
  ErrorStatistics rotation;
};

AbsoluteError absolute_error(const AssociatedPoses& aligned);

/// Relative pose error over a travelled reference distance.
struct RelativeError {
  double distance = 0.0;        ///< metres of reference path per segment
  ErrorStatistics translation;  ///< metres
  ErrorStatistics rotation;     ///< degrees
  double drift_percent = 0.0;   ///< mean translation error / distance * 100
};

/// For every start pose, the first later pose at least `distance` metres further along the
/// reference path; compares the relative motions of reference and estimate. Segments that do
/// not fit into the trajectory are skipped (the result then has count 0).
RelativeError relative_error(const AssociatedPoses& poses, double distance);

/// Covariance of one estimated pose: (dtheta, dp), dtheta a body-frame rotation vector with
/// R_true = R_est exp([dtheta]x) (R body-to-world) in rad, dp = p_true - p_est in the world, m.
struct PoseCovariance {
  double timestamp = 0.0;
  Eigen::Matrix<double, 6, 6> covariance = Eigen::Matrix<double, 6, 6>::Identity();
};

/// Reads lines 't c00 c01 ... c55' (36 values, row-major); '#' lines are skipped. Throws
/// std::runtime_error naming file and line for anything malformed.
std::vector<PoseCovariance> read_pose_covariances(const std::string& path);

/// Average normalised estimation error squared of the aligned poses that have a covariance
/// (matched by estimate timestamp within 1 microsecond): of the 6-dof pose and of its
/// orientation and position parts. A consistent estimator gives about 6, 3 and 3.
struct NeesResult {
  std::size_t count = 0;
  double pose = 0.0;
  double orientation = 0.0;
  double position = 0.0;
};

/// `aligned` holds the estimate after `transform`; the covariances are those of the estimate
/// before it (the alignment rotates the position block).
NeesResult pose_nees(const AssociatedPoses& aligned, const std::vector<PoseCovariance>& covariances,
                     const AlignmentTransform& transform);

}  // namespace zorvex_tools

#endif  // ZORVEX_TOOLS_TRAJECTORY_EVALUATION_HPP
