#ifndef ZORVEX_VIO_UPDATE_UPDATER_SLAM_HPP
#define ZORVEX_VIO_UPDATE_UPDATER_SLAM_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "zorvex_vio/base/chi_squared_table.hpp"
#include "zorvex_vio/update/feature_initializer_options.hpp"
#include "zorvex_vio/update/information_stack.hpp"
#include "zorvex_vio/update/updater_options.hpp"

namespace zorvex_vio {

class State;
class Landmark;
class Type;
struct Feature;
class FeatureInitializer;

/// Updates with SLAM landmarks: features kept in the filter state as `Landmark`s.
///
/// `delayed_init` turns long feature tracks into landmarks (triangulated against the cloned
/// poses, then added with their cross-covariances from the linearised measurements and a
/// chi-squared gate on the rows that do not determine the landmark), `update` applies the new
/// observations of existing landmarks as one EKF update, and `change_anchors` moves landmarks
/// whose anchor clone is about to leave the sliding window to the newest clone.
///
/// Measurement model (pixels) as in UpdaterHelper; pixel noise is isotropic with standard
/// deviation `sigma_pixel`. Anchored landmark positions are in the anchor camera frame (camera
/// `anchor_camera` at clone time `anchor_time`), global ones in the global frame.
class UpdaterSLAM {
 public:
  /// Copies the options and builds the triangulator.
  UpdaterSLAM(const UpdaterOptions& options, const FeatureInitializerOptions& feat_init_options);
  ~UpdaterSLAM();

  /// Makes landmarks of `features` where possible (triangulation and the initialization gate
  /// pass). Every feature leaves with `discard` set (its measurements are consumed); `features`
  /// keeps, in order, only those that became landmarks. The landmark representation is the
  /// state option `slam_feature_representation`. Each track is gated and linearized at the
  /// state as it was before the call; what its rows say about the clones beyond its landmark
  /// is applied with the other tracks' as one update at the end (a refusal of that update is
  /// counted by `refused_updates()`; the landmarks stay).
  ///
  /// With `defer_remaining`, those rows are not applied but left in `remaining_information()`
  /// (until the next call), for the caller to apply with other information over the same noise.
  void delayed_init(std::shared_ptr<State> state, std::vector<std::shared_ptr<Feature>>& features,
                    bool defer_remaining = false);

  /// The rows the last `delayed_init` left beyond its new landmarks, summed (empty unless it
  /// deferred them); pixel noise `sigma_pixel`.
  const InformationStack& remaining_information() const { return remaining_information_; }

  /// One EKF update with the new observations of existing landmarks (features whose id is a
  /// key of State::slam_landmarks; another id throws std::out_of_range). A landmark whose
  /// observations fail the chi-squared gate counts one more `failed_updates`. Features whose
  /// landmark was used or rejected leave with `discard` set; an AnchoredDepth landmark with a
  /// single observation is left out and its feature keeps its measurement for the next step.
  /// When the filter refuses the stacked update (non-finite values, or a covariance that is no
  /// longer positive definite) the state is unchanged and `refused_updates()` counts one more.
  void update(std::shared_ptr<State> state, std::vector<std::shared_ptr<Feature>>& features);

  /// When the window holds more than max_clones clones, re-anchors every anchored landmark
  /// whose anchor is the oldest clone (which is about to be marginalized) to the newest clone
  /// (State::timestamp), same camera. A landmark whose change is refused leaves the state (it
  /// cannot stay anchored in a clone that goes) and `refused_updates()` counts one more.
  void change_anchors(std::shared_ptr<State> state);

  /// Expresses landmark `landmark` relative to camera `new_anchor_camera` at clone time
  /// `new_anchor_time` and transforms its covariance (the landmark's rows become a function of
  /// the old landmark error, the old anchor and the new anchor). Both anchor clones must be in
  /// the state. Global landmarks are left unchanged. Returns false, changing nothing, when the
  /// transformed covariance would not be one (non-finite values or a negative variance).
  [[nodiscard]] bool perform_anchor_change(std::shared_ptr<State> state,
                                           std::shared_ptr<Landmark> landmark,
                                           double new_anchor_time, std::size_t new_anchor_camera);

  const UpdaterOptions& options() const { return options_; }
  const FeatureInitializer& initializer() const { return *initializer_; }
  /// Stacked landmark updates and anchor changes the filter refused since construction.
  std::uint64_t refused_updates() const { return refused_updates_; }

 private:
  /// Adds `landmark` from a track's pixel rows (r = H_x dx + H_f df + n, rows in pairs, the
  /// columns of H_x those of `x_order`): gates the rows that do not involve the landmark,
  /// initializes it from those that do, and sums the former into remaining_information_.
  /// False, with the state unchanged, when the gate or the initialization refuses.
  bool initialize_from_track(const std::shared_ptr<State>& state,
                             const std::shared_ptr<Landmark>& landmark,
                             const std::vector<std::shared_ptr<Type>>& x_order,
                             const Eigen::MatrixXd& H_f, const Eigen::MatrixXd& H_x,
                             const Eigen::VectorXd& res);

  UpdaterOptions options_;
  std::shared_ptr<FeatureInitializer> initializer_;
  ChiSquaredTable chi_squared_table_;
  /// The new landmarks' rows that do not determine them, summed within one `delayed_init`;
  /// kept between calls so that its memory is reused.
  InformationStack remaining_information_;
  std::uint64_t refused_updates_ = 0;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_UPDATE_UPDATER_SLAM_HPP
