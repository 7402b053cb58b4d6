#ifndef ZORVEX_VIO_UPDATE_FEATURE_INITIALIZER_HPP
#define ZORVEX_VIO_UPDATE_FEATURE_INITIALIZER_HPP

#include <cstddef>
#include <memory>
#include <unordered_map>

#include <Eigen/Core>

#include "zorvex_vio/update/feature_initializer_options.hpp"

namespace zorvex_vio {

struct Feature;

/// Triangulates a feature from its normalized observations and the camera poses at the
/// observation times.
///
/// The position is expressed in an anchor frame, the camera that saw the feature most often
/// (first such camera in the feature's iteration order on a tie) at its newest observation, and
/// in the global frame; both are written into the Feature together with the anchor. Every
/// operation returns false, never throws, for a numerically unusable track (singular geometry,
/// too close, behind the camera, NaN) and for a feature without any measurement. It throws
/// std::out_of_range when a measurement's camera or time has no pose in `clones_by_camera`.
class FeatureInitializer {
 public:
  /// Pose of one camera at one clone time.
  struct ClonePose {
    /// R_GtoC: maps global coordinates into the camera frame.
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    /// p_CinG: camera position in the global frame, metres.
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
  };

  /// Camera id -> clone time (s) -> camera pose.
  using ClonesByCamera = std::unordered_map<std::size_t, std::unordered_map<double, ClonePose>>;

  explicit FeatureInitializer(const FeatureInitializerOptions& options) : options_(options) {}

  const FeatureInitializerOptions& options() const { return options_; }

  /// Linear 3D triangulation: the point closest, in the least-squares sense, to every bearing.
  /// Rejects an ill-conditioned system and depths outside [min_depth, max_depth].
  bool single_triangulation(const std::shared_ptr<Feature>& feature,
                            const ClonesByCamera& clones_by_camera) const;

  /// Depth along the anchor bearing that best fits the other bearings. Needs at least one
  /// measurement besides the anchor's.
  bool single_triangulation_1d(const std::shared_ptr<Feature>& feature,
                               const ClonesByCamera& clones_by_camera) const;

  /// Levenberg-Marquardt refinement of the stored anchor-frame position in inverse-depth form
  /// (alpha, beta, rho) = (x/z, y/z, 1/z), minimising the normalized reprojection error. Also
  /// rejects points that are far compared to the track's largest baseline.
  bool single_gaussnewton(const std::shared_ptr<Feature>& feature,
                          const ClonesByCamera& clones_by_camera) const;

  /// Sum of squared normalized reprojection errors of the inverse-depth guess
  /// (alpha, beta, rho) in the feature's anchor frame over all its measurements.
  double compute_error(const ClonesByCamera& clones_by_camera,
                       const std::shared_ptr<Feature>& feature, double alpha, double beta,
                       double rho) const;

 private:
  FeatureInitializerOptions options_;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_UPDATE_FEATURE_INITIALIZER_HPP
