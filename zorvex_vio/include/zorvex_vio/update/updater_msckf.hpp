#ifndef ZORVEX_VIO_UPDATE_UPDATER_MSCKF_HPP
#define ZORVEX_VIO_UPDATE_UPDATER_MSCKF_HPP

#include <cstdint>
#include <memory>
#include <vector>

#include "zorvex_vio/base/chi_squared_table.hpp"
#include "zorvex_vio/update/feature_initializer_options.hpp"
#include "zorvex_vio/update/information_stack.hpp"
#include "zorvex_vio/update/updater_helper.hpp"
#include "zorvex_vio/update/updater_options.hpp"

namespace zorvex_vio {

class State;
struct Feature;
class FeatureInitializer;

/// Multi-state-constraint update: features seen from several clones constrain the clones'
/// relative poses without entering the state.
///
/// Each feature is triangulated against the cloned camera poses, linearized, stripped of its own
/// position by projection onto the left null space of its Jacobian, and gated by a
/// chi-squared test (0.95 quantile times `chi_squared_multiplier`); the accepted features are
/// stacked, compressed and applied as one EKF update with isotropic pixel noise.
///
/// Features are linearized in the global-position form whatever the state's
/// `msckf_feature_representation`: once the feature is projected out, the system is the same for
/// every representation, and in this form each observation depends on its own clone only.
class UpdaterMSCKF {
 public:
  /// Copies the options and builds the triangulator.
  UpdaterMSCKF(const UpdaterOptions& options, const FeatureInitializerOptions& feat_init_options);
  ~UpdaterMSCKF();

  /// Uses and consumes `features`. On return every feature passed in has `discard` set, and
  /// `features` keeps, in their original order, only those that went into the update. Tracks
  /// with fewer than two measurements at clone times, tracks on a camera the state has no
  /// extrinsics or model for, failed triangulations and gate failures are dropped; with no
  /// survivor the state is unchanged. When the filter refuses the stacked update (non-finite
  /// values, or a covariance that is no longer positive definite) the state is unchanged,
  /// `features` is emptied and `refused_updates()` counts one more.
  ///
  /// `more`, when given, is information over the same pixel noise on variables other than
  /// landmarks (the rows new landmarks leave, see UpdaterSLAM::delayed_init); it joins the
  /// update, so that one covariance update carries both.
  void update(std::shared_ptr<State> state, std::vector<std::shared_ptr<Feature>>& features,
              const InformationStack* more = nullptr);

  /// Stacked updates the filter refused since construction.
  std::uint64_t refused_updates() const { return refused_updates_; }
  /// Tracks of the last update that reached the chi-squared gate: triangulated, with
  /// observations left after the projection onto their null space. Those that did not pass it
  /// disagree with the state by more than its covariance allows.
  std::size_t last_gated() const { return last_gated_; }

  const UpdaterOptions& options() const { return options_; }
  const FeatureInitializer& initializer() const { return *initializer_; }

 private:
  UpdaterOptions options_;
  std::shared_ptr<FeatureInitializer> initializer_;
  ChiSquaredTable chi_squared_table_;
  /// Information sums of the feature groups of one update and their total, kept between
  /// updates so that their memory is reused.
  std::vector<InformationStack> group_information_;
  /// Each group's linearization record, reused from feature to feature.
  std::vector<UpdaterHelper::UpdaterHelperFeature> group_features_;
  InformationStack information_;
  std::uint64_t refused_updates_ = 0;
  std::size_t last_gated_ = 0;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_UPDATE_UPDATER_MSCKF_HPP
