#include "zorvex_vio/update/updater_msckf.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include "zorvex_vio/base/parallel_for.hpp"
#include "zorvex_vio/feat/feature.hpp"
#include "zorvex_vio/state/state.hpp"
#include "zorvex_vio/state/state_helper.hpp"
#include "zorvex_vio/update/feature_initializer.hpp"
#include "zorvex_vio/update/feature_linear_system.hpp"
#include "zorvex_vio/update/information_stack.hpp"
#include "zorvex_vio/update/updater_helper.hpp"

namespace zorvex_vio {

namespace {

int measurement_count(const Feature& feature) {
  int count = 0;
  for (const auto& entry : feature.measurement_times)
    count += static_cast<int>(entry.second.size());
  return count;
}

/// True when every camera that holds a measurement of the feature is known to the state.
bool cameras_known(const State& state, const Feature& feature) {
  for (const auto& [camera, times] : feature.measurement_times) {
    if (times.empty()) continue;
    const auto id = static_cast<std::size_t>(camera);
    if (camera < 0 || state.camera_extrinsics.count(id) == 0 ||
        state.camera_models.count(id) == 0 || state.camera_intrinsics.count(id) == 0) {
      return false;
    }
  }
  return true;
}

/// Sets the linearization record to the feature's measurements (cameras in id order) and its
/// global position, in the global-position form whatever the state's representation option.
///
/// The feature is removed from its system by projecting onto the left null space of H_f, which
/// depends only on the column space of H_f. Every representation's H_f is the global-position
/// Jacobian times an invertible 3x3 (for anchored ones the Jacobian of the global position with
/// respect to the anchored parameters), and the terms of the anchor clone and its extrinsics are
/// that same Jacobian times a matrix shared by all rows: they lie in the column space of H_f too.
/// So the projected system, its gate and its information are the same for every representation,
/// while in the global form each observation depends on its own clone only. That halves the
/// blocks of an anchored feature, and it avoids the singular points of a parameterization (a
/// spherical one on the anchor's optical axis), where H_f would lose rank.
void to_helper_feature(const Feature& feature, UpdaterHelper::UpdaterHelperFeature& out) {
  UpdaterHelper::assign_measurements(feature, out);
  out.representation = FeatureRepresentation::GlobalXyz;
  out.position_in_global = feature.position_in_global;
  out.position_in_global_fej = feature.position_in_global;
}

}  // namespace

UpdaterMSCKF::UpdaterMSCKF(const UpdaterOptions& options,
                           const FeatureInitializerOptions& feat_init_options)
    : options_(options),
      initializer_(std::make_shared<FeatureInitializer>(feat_init_options)),
      chi_squared_table_(499, 0.95) {}

UpdaterMSCKF::~UpdaterMSCKF() = default;

void UpdaterMSCKF::update(std::shared_ptr<State> state,
                          std::vector<std::shared_ptr<Feature>>& features,
                          const InformationStack* more) {
  last_gated_ = 0;
  if (features.empty() && (more == nullptr || more->empty())) return;

  // Visits the features in order and drops, in place, those for which `predicate` is true;
  // a dropped feature is flagged so that the database removes it.
  const auto drop_if = [&features](auto&& predicate) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < features.size(); ++i) {
      if (predicate(features[i])) {
        features[i]->discard = true;
      } else {
        features[kept++] = features[i];
      }
    }
    features.resize(kept);
  };

  // 1. Keep only measurements at clone times; a track needs two of them.
  std::vector<double> clone_times;
  std::vector<std::shared_ptr<Type>> clone_order;
  clone_times.reserve(state->clones.size());
  for (const auto& entry : state->clones) {
    clone_times.push_back(entry.first);
    clone_order.push_back(entry.second);
  }
  drop_if([&](const std::shared_ptr<Feature>& f) {
    f->clean_old_measurements(clone_times);
    return measurement_count(*f) < 2 || !cameras_known(*state, *f);
  });

  // 2. Camera poses at every clone: R_GtoC = R_ItoC R_GtoI, p_CinG = p_IinG - R_GtoC^T p_IinC.
  FeatureInitializer::ClonesByCamera clones_by_camera;
  for (const auto& [camera, extrinsics] : state->camera_extrinsics) {
    auto& poses = clones_by_camera[camera];
    const Eigen::Matrix3d R_ItoC = extrinsics->rotation();
    const Eigen::Vector3d p_IinC = extrinsics->pos();
    for (const auto& [time, clone] : state->clones) {
      FeatureInitializer::ClonePose pose;
      pose.rotation = R_ItoC * clone->rotation();
      pose.position = clone->pos() - pose.rotation.transpose() * p_IinC;
      poses.emplace(time, pose);
    }
  }

  // 3. Per feature: triangulation (and refinement; both must succeed when refining),
  // linearization, the chi-squared gate, and its information with the feature removed.
  // Summing information instead of stacking rows keeps every step proportional to the
  // observations rather than to (rows x state size); see FeatureLinearSystem. Features are
  // independent until their information is summed, so they are dealt round-robin into a fixed
  // number of groups (long and short tracks spread evenly), each handled in order on one
  // thread, and the group sums are added in order: the result does not depend on the number
  // of threads.
  int max_cols = state->max_covariance_size();
  for (const auto& entry : state->slam_landmarks)
    max_cols -= entry.second->error_dim();
  constexpr int kGroups = 8;
  group_information_.resize(kGroups);
  group_features_.resize(kGroups);
  const int count = static_cast<int>(features.size());
  std::vector<char> used(features.size(), 0);
  std::vector<char> gated(features.size(), 0);
  const FeatureInitializerOptions& init_options = initializer_->options();
  const double sigma2 = options_.sigma_pixel_squared();
  parallel_for(kGroups, [&](int group) {
    InformationStack& sum = group_information_[static_cast<std::size_t>(group)];
    UpdaterHelper::UpdaterHelperFeature& feature = group_features_[static_cast<std::size_t>(group)];
    sum.reset(max_cols);
    sum.place(clone_order);  // the same columns in every sum, so that they add as matrices
    for (int i = group; i < count; i += kGroups) {
      const std::shared_ptr<Feature>& f = features[static_cast<std::size_t>(i)];
      const bool triangulated = init_options.depth_only
                                    ? initializer_->single_triangulation_1d(f, clones_by_camera)
                                    : initializer_->single_triangulation(f, clones_by_camera);
      if (!triangulated) continue;
      if (init_options.refine && !initializer_->single_gaussnewton(f, clones_by_camera)) continue;

      to_helper_feature(*f, feature);
      Eigen::MatrixXd H_f, H_x;
      Eigen::VectorXd res;
      std::vector<std::shared_ptr<Type>> x_order;
      UpdaterHelper::get_feature_jacobian_full(state, feature, H_f, H_x, res, x_order);
      const FeatureLinearSystem system(std::move(H_f), std::move(H_x), std::move(res),
                                       std::move(x_order));
      const int k = system.dof();
      if (k == 0) continue;
      const double chi2 = system.chi_squared(state->covariance(), sigma2);
      const double threshold = chi_squared_table_.contains(k) ? chi_squared_table_.at(k)
                                                              : ChiSquaredTable::quantile(k, 0.95);
      gated[static_cast<std::size_t>(i)] = 1;
      // Written so that a NaN statistic (degenerate geometry) fails the gate.
      if (!(chi2 <= options_.chi_squared_multiplier * threshold)) continue;
      used[static_cast<std::size_t>(i)] = system.add_marginal_information(sum);
    }
    sum.apply_deferred();  // on this thread, as one product for the group
  });
  information_.reset(max_cols);
  information_.place(clone_order);
  for (const InformationStack& sum : group_information_)
    information_.add(sum);
  if (more != nullptr) information_.add(*more);
  last_gated_ = static_cast<std::size_t>(std::count(gated.begin(), gated.end(), 1));
  std::size_t visited = 0;
  drop_if([&](const std::shared_ptr<Feature>&) { return !used[visited++]; });

  // Every feature handed in is consumed, whether or not it was used.
  for (const auto& f : features)
    f->discard = true;

  // 5. One EKF update with the summed information, as a system of at most state-size rows.
  Eigen::MatrixXd H;
  Eigen::VectorXd r;
  std::vector<std::shared_ptr<Type>> order;
  if (!information_.compressed(H, r, order)) return;
  const Eigen::MatrixXd R = sigma2 * Eigen::MatrixXd::Identity(r.rows(), r.rows());
  if (!StateHelper::EKFUpdate(state, order, H, r, R)) {
    refused_updates_ += 1;
    features.clear();
  }
}

}  // namespace zorvex_vio
