#ifndef ZORVEX_VIO_STATE_LANDMARK_HPP
#define ZORVEX_VIO_STATE_LANDMARK_HPP

#include <cstdint>

#include "zorvex_vio/feat/feature_representation.hpp"
#include "zorvex_vio/state/vec.hpp"

namespace zorvex_vio {

/// A SLAM feature kept in the filter state: a Vec whose estimate is the landmark position in
/// one of the FeatureRepresentation parameterisations, plus its anchor bookkeeping.
///
/// Positions are in the global frame for the global representations and in the anchor camera
/// frame (camera `anchor_camera` at clone time `anchor_time`) for the anchored ones.
class Landmark : public Vec {
 public:
  /// Creates a landmark of the representation's dimension with zero estimates.
  Landmark(std::uint64_t feature_id, FeatureRepresentation representation);

  /// estimate += dx, with no re-parameterisation.
  void apply_correction(const Eigen::Ref<const Eigen::VectorXd>& dx) override;

  /// Position in the landmark's own frame from the estimate (or the first estimate).
  /// AnchoredProjective and AnchoredDepth always read the current estimate (and `bearing`).
  /// Unknown representations give zero.
  Eigen::Vector3d get_xyz(bool first_estimate) const;

  /// Stores the position p (landmark's own frame) in the representation, into the estimate or
  /// the first estimate. AnchoredDepth also sets `bearing` (or `bearing_fej`) = p / p.z.
  /// Unknown representations store nothing.
  void set_from_xyz(const Eigen::Vector3d& p, bool first_estimate);

  std::uint64_t feature_id;
  /// Camera the landmark was initialised from, -1 until set.
  int camera_id = -1;
  /// Anchor camera of the anchored representations, -1 until set.
  int anchor_camera = -1;
  /// Time of the anchor clone (seconds), -1 until set.
  double anchor_time = -1.0;
  /// Set once the landmark has been moved to a new anchor.
  bool anchor_changed = false;
  /// Set by the manager when the landmark is to leave the state.
  bool to_marginalize = false;
  /// Number of SLAM updates that rejected this landmark by the chi-squared test.
  int failed_updates = 0;
  /// (x/z, y/z, 1) of the anchor-frame position at creation (AnchoredDepth only).
  Eigen::Vector3d bearing = Eigen::Vector3d::Zero();
  /// First-estimate counterpart of `bearing`.
  Eigen::Vector3d bearing_fej = Eigen::Vector3d::Zero();
  FeatureRepresentation representation;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_STATE_LANDMARK_HPP
