#include "zorvex_vio/update/updater_slam.hpp"

#include <cstddef>
#include <unordered_map>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/QR>

#include "zorvex_vio/base/chi_squared_table.hpp"
#include "zorvex_vio/feat/feature.hpp"
#include "zorvex_vio/state/landmark.hpp"
#include "zorvex_vio/state/state.hpp"
#include "zorvex_vio/state/state_helper.hpp"
#include "zorvex_vio/update/feature_initializer.hpp"
#include "zorvex_vio/update/feature_linear_system.hpp"
#include "zorvex_vio/update/information_stack.hpp"
#include "zorvex_vio/update/updater_helper.hpp"

namespace zorvex_vio {

namespace {

using HelperFeature = UpdaterHelper::UpdaterHelperFeature;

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

/// The one-dimensional depth form has no Jacobian of its own in the measurement model: it is
/// linearised as the projective form, whose third parameter is the same inverse depth.
FeatureRepresentation linearized_as(FeatureRepresentation representation) {
  return representation == FeatureRepresentation::AnchoredDepth
             ? FeatureRepresentation::AnchoredProjective
             : representation;
}

/// The feature's measurements (cameras in id order), without position.
/// Camera poses at every clone: R_GtoC = R_ItoC R_GtoI, p_CinG = p_IinG - R_GtoC^T p_IinC.
FeatureInitializer::ClonesByCamera camera_poses(const State& state) {
  FeatureInitializer::ClonesByCamera clones_by_camera;
  for (const auto& [camera, extrinsics] : state.camera_extrinsics) {
    auto& poses = clones_by_camera[camera];
    const Eigen::Matrix3d R_ItoC = extrinsics->rotation();
    const Eigen::Vector3d p_IinC = extrinsics->pos();
    for (const auto& [time, clone] : state.clones) {
      FeatureInitializer::ClonePose pose;
      pose.rotation = R_ItoC * clone->rotation();
      pose.position = clone->pos() - pose.rotation.transpose() * p_IinC;
      poses.emplace(time, pose);
    }
  }
  return clones_by_camera;
}

/// Point in the frame of camera `camera` at clone `clone` (global -> IMU -> camera), from the
/// current estimates or the first estimates of the clone and the extrinsics.
Eigen::Vector3d global_to_camera(const PoseJPL& clone, const PoseJPL& extrinsics,
                                 const Eigen::Vector3d& p_FinG, bool first_estimate) {
  const Eigen::Matrix3d& R_GtoI = first_estimate ? clone.rotation_fej() : clone.rotation();
  const Eigen::Vector3d p_IinG = first_estimate ? clone.pos_fej() : clone.pos();
  const Eigen::Matrix3d& R_ItoC =
      first_estimate ? extrinsics.rotation_fej() : extrinsics.rotation();
  const Eigen::Vector3d p_IinC = first_estimate ? extrinsics.pos_fej() : extrinsics.pos();
  return R_ItoC * R_GtoI * (p_FinG - p_IinG) + p_IinC;
}

/// Inverse of global_to_camera: p_FinG = R_GtoI^T R_ItoC^T (p_FinC - p_IinC) + p_IinG.
Eigen::Vector3d camera_to_global(const PoseJPL& clone, const PoseJPL& extrinsics,
                                 const Eigen::Vector3d& p_FinC, bool first_estimate) {
  const Eigen::Matrix3d& R_GtoI = first_estimate ? clone.rotation_fej() : clone.rotation();
  const Eigen::Vector3d p_IinG = first_estimate ? clone.pos_fej() : clone.pos();
  const Eigen::Matrix3d& R_ItoC =
      first_estimate ? extrinsics.rotation_fej() : extrinsics.rotation();
  const Eigen::Vector3d p_IinC = first_estimate ? extrinsics.pos_fej() : extrinsics.pos();
  return R_GtoI.transpose() * R_ItoC.transpose() * (p_FinC - p_IinC) + p_IinG;
}

/// The landmark's first estimate in its own frame. Landmark::get_xyz(true) reads the current
/// estimate for the projective and depth forms, so their first estimates are converted here:
/// (alpha, beta, rho) -> (alpha, beta, 1) / rho, and bearing_fej / rho for the depth form.
Eigen::Vector3d first_estimate_xyz(const Landmark& landmark) {
  const Eigen::MatrixXd& x = landmark.first_estimate();
  switch (landmark.representation) {
    case FeatureRepresentation::AnchoredProjective:
      return Eigen::Vector3d(x(0), x(1), 1.0) / x(2);
    case FeatureRepresentation::AnchoredDepth:
      return landmark.bearing_fej / x(0);
    default:
      return landmark.get_xyz(true);
  }
}

/// Drops, in place and keeping order, the features for which `predicate` is true.
template <typename Predicate>
void erase_if(std::vector<std::shared_ptr<Feature>>& features, Predicate predicate) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < features.size(); ++i) {
    if (!predicate(features[i])) features[kept++] = features[i];
  }
  features.resize(kept);
}

}  // namespace

UpdaterSLAM::UpdaterSLAM(const UpdaterOptions& options,
                         const FeatureInitializerOptions& feat_init_options)
    : options_(options),
      initializer_(std::make_shared<FeatureInitializer>(feat_init_options)),
      chi_squared_table_(499, 0.95) {}

UpdaterSLAM::~UpdaterSLAM() = default;

void UpdaterSLAM::delayed_init(std::shared_ptr<State> state,
                               std::vector<std::shared_ptr<Feature>>& features,
                               bool defer_remaining) {
  remaining_information_.reset(static_cast<int>(state->covariance().rows()));
  if (features.empty()) return;

  // 1. Keep only measurements at clone times; a landmark needs two of them.
  std::vector<double> clone_times;
  clone_times.reserve(state->clones.size());
  for (const auto& entry : state->clones)
    clone_times.push_back(entry.first);
  erase_if(features, [&](const std::shared_ptr<Feature>& f) {
    f->clean_old_measurements(clone_times);
    if (measurement_count(*f) >= 2 && cameras_known(*state, *f)) return false;
    f->discard = true;
    return true;
  });
  if (features.empty()) return;

  // 2. Triangulation (and refinement; both must succeed when refining).
  const FeatureInitializer::ClonesByCamera clones_by_camera = camera_poses(*state);
  const FeatureInitializerOptions& init_options = initializer_->options();
  erase_if(features, [&](const std::shared_ptr<Feature>& f) {
    const bool linear = init_options.depth_only
                            ? initializer_->single_triangulation_1d(f, clones_by_camera)
                            : initializer_->single_triangulation(f, clones_by_camera);
    bool ok = linear;
    if (init_options.refine) ok = initializer_->single_gaussnewton(f, clones_by_camera) && linear;
    if (ok) return false;
    f->discard = true;
    return true;
  });

  // 3. Linearize each track and add its landmark with the gated initialization. The rows that
  //    do not determine a landmark (they constrain the clones it was seen from) are summed and
  //    applied once at the end, compressed to at most as many rows as they have columns: the
  //    same information as one update per landmark, for one covariance update in all.
  StateHelper::RemainingRows remaining;
  const FeatureRepresentation representation = state->options.slam_feature_representation;
  const bool depth_form = representation == FeatureRepresentation::AnchoredDepth;
  HelperFeature feature;  // reused from track to track
  erase_if(features, [&](const std::shared_ptr<Feature>& f) {
    // Every track handed in is consumed: its measurements go into the landmark or nowhere.
    f->discard = true;

    UpdaterHelper::assign_measurements(*f, feature);
    feature.representation = linearized_as(representation);
    if (is_anchored(representation)) {
      feature.anchor_camera = f->anchor_camera;
      feature.anchor_time = f->anchor_time;
      feature.position_in_anchor = f->position_in_anchor;
      feature.position_in_anchor_fej = f->position_in_anchor;
    } else {
      feature.position_in_global = f->position_in_global;
      feature.position_in_global_fej = f->position_in_global;
    }

    Eigen::MatrixXd H_f, H_x;
    Eigen::VectorXd res;
    std::vector<std::shared_ptr<Type>> x_order;
    UpdaterHelper::get_feature_jacobian_full(state, feature, H_f, H_x, res, x_order);

    if (depth_form) {
      // Only the inverse depth is a state variable; the bearing directions are removed by
      // projecting onto the left null space of their two columns.
      Eigen::MatrixXd H_xl(H_x.rows(), H_x.cols() + 1);
      H_xl << H_x, H_f.col(2);
      Eigen::MatrixXd H_bearing = H_f.leftCols(2);
      UpdaterHelper::nullspace_project_inplace(H_bearing, H_xl, res);
      H_f = H_xl.rightCols(1);
      H_x = H_xl.leftCols(H_xl.cols() - 1);
    }

    auto landmark = std::make_shared<Landmark>(f->id, representation);
    landmark->camera_id = f->anchor_camera;
    if (is_anchored(representation)) {
      landmark->anchor_camera = f->anchor_camera;
      landmark->anchor_time = f->anchor_time;
      landmark->set_from_xyz(feature.position_in_anchor, false);
      landmark->set_from_xyz(feature.position_in_anchor_fej, true);
    } else {
      landmark->set_from_xyz(feature.position_in_global, false);
      landmark->set_from_xyz(feature.position_in_global_fej, true);
    }

    if (depth_form) {
      // The projected rows are dense: the general initialization rotates and gates them.
      Eigen::MatrixXd R =
          options_.sigma_pixel_squared() * Eigen::MatrixXd::Identity(res.rows(), res.rows());
      if (!StateHelper::initialize(state, landmark, x_order, H_x, H_f, R, res,
                                   options_.chi_squared_multiplier, &remaining)) {
        return true;
      }
      if (remaining.r.size() > 0) {
        remaining_information_.add(x_order, remaining.H.transpose() * remaining.H,
                                   remaining.H.transpose() * remaining.r);
      }
    } else if (!initialize_from_track(state, landmark, x_order, H_f, H_x, res)) {
      return true;
    }
    state->slam_landmarks[f->id] = landmark;
    return false;
  });
  remaining_information_.apply_deferred();

  // 4. The remaining rows of every new landmark, as one update (or kept for the caller's).
  if (defer_remaining) return;
  Eigen::MatrixXd H;
  Eigen::VectorXd r;
  std::vector<std::shared_ptr<Type>> order;
  if (!remaining_information_.compressed(H, r, order)) return;
  const Eigen::MatrixXd R =
      options_.sigma_pixel_squared() * Eigen::MatrixXd::Identity(r.rows(), r.rows());
  if (!StateHelper::EKFUpdate(state, order, H, r, R)) refused_updates_ += 1;
}

bool UpdaterSLAM::initialize_from_track(const std::shared_ptr<State>& state,
                                        const std::shared_ptr<Landmark>& landmark,
                                        const std::vector<std::shared_ptr<Type>>& x_order,
                                        const Eigen::MatrixXd& H_f, const Eigen::MatrixXd& H_x,
                                        const Eigen::VectorXd& res) {
  // With H_f = [Q1 Q2] [U; 0] (U k x k), the rows Q1^T (H_x, r) determine the landmark and the
  // rows Q2^T (H_x, r) constrain only the clones and calibration it was seen from. Both the
  // gate of the latter and their information come from the track's own sparse rows (see
  // FeatureLinearSystem); the dense rotated rows are never formed.
  const int k = static_cast<int>(H_f.cols());
  if (res.rows() < k) return false;  // too few rows to determine the landmark
  const FeatureLinearSystem system(H_f, H_x, res, x_order);
  const int rest = system.dof();
  if (rest > 0) {
    const double chi2 = system.chi_squared(state->covariance(), options_.sigma_pixel_squared());
    const double threshold = chi_squared_table_.contains(rest)
                                 ? chi_squared_table_.at(rest)
                                 : ChiSquaredTable::quantile(rest, 0.95);
    // Written so that a NaN statistic (degenerate geometry) fails the gate.
    if (!(chi2 <= options_.chi_squared_multiplier * threshold)) return false;
  }

  const Eigen::HouseholderQR<Eigen::MatrixXd> qr(H_f);
  const Eigen::MatrixXd H_L = qr.matrixQR().topRows(k).triangularView<Eigen::Upper>();
  Eigen::MatrixXd H_R = H_x;
  Eigen::VectorXd r = res;
  H_R.applyOnTheLeft(qr.householderQ().transpose());
  r.applyOnTheLeft(qr.householderQ().transpose());
  const Eigen::MatrixXd R = options_.sigma_pixel_squared() * Eigen::MatrixXd::Identity(k, k);
  if (!StateHelper::initialize_invertible(state, landmark, x_order, H_R.topRows(k), H_L, R,
                                          r.head(k))) {
    return false;
  }
  // A rank-deficient H_f was refused above, so this holds; were it not to, the landmark stands
  // without the clones' information, which is only conservative.
  if (rest > 0) system.add_marginal_information(remaining_information_);
  return true;
}

void UpdaterSLAM::update(std::shared_ptr<State> state,
                         std::vector<std::shared_ptr<Feature>>& features) {
  if (features.empty()) return;

  // 1. Keep only measurements at clone times. Landmarks without a new observation are
  //    skipped; a depth-only landmark needs two (one is used up by its unknown bearing error).
  std::vector<double> clone_times;
  clone_times.reserve(state->clones.size());
  for (const auto& entry : state->clones)
    clone_times.push_back(entry.first);
  erase_if(features, [&](const std::shared_ptr<Feature>& f) {
    const std::shared_ptr<Landmark>& landmark = state->slam_landmarks.at(f->id);
    f->clean_old_measurements(clone_times);
    const int count = measurement_count(*f);
    const bool anchor_missing =
        is_anchored(landmark->representation) && state->clones.count(landmark->anchor_time) == 0;
    if (count == 0 || !cameras_known(*state, *f) || anchor_missing) {
      f->discard = true;
      // A landmark whose anchor clone has left the window can no longer be linearized.
      if (anchor_missing) landmark->to_marginalize = true;
      return true;
    }
    return landmark->representation == FeatureRepresentation::AnchoredDepth && count == 1;
  });
  if (features.empty()) return;

  // 2. Stacked system, allocated once at its largest size.
  int max_rows = 0;
  for (const auto& f : features)
    max_rows += 2 * measurement_count(*f);
  const int max_cols = state->max_covariance_size();
  Eigen::VectorXd res_big = Eigen::VectorXd::Zero(max_rows);
  Eigen::MatrixXd H_big = Eigen::MatrixXd::Zero(max_rows, max_cols);
  std::unordered_map<const Type*, int> column_of;
  std::vector<std::shared_ptr<Type>> big_order;
  int rows_used = 0;
  int cols_used = 0;

  // 3. Linearize with the landmark as a variable, gate, stack.
  const double sigma2 = options_.sigma_pixel_squared();
  HelperFeature feature;  // reused from landmark to landmark
  erase_if(features, [&](const std::shared_ptr<Feature>& f) {
    const std::shared_ptr<Landmark>& landmark = state->slam_landmarks.at(f->id);
    UpdaterHelper::assign_measurements(*f, feature);
    feature.representation = linearized_as(landmark->representation);
    if (is_anchored(landmark->representation)) {
      feature.anchor_camera = landmark->anchor_camera;
      feature.anchor_time = landmark->anchor_time;
      feature.position_in_anchor = landmark->get_xyz(false);
      feature.position_in_anchor_fej = first_estimate_xyz(*landmark);
    } else {
      feature.position_in_global = landmark->get_xyz(false);
      feature.position_in_global_fej = landmark->get_xyz(true);
    }

    Eigen::MatrixXd H_f, H_x;
    Eigen::VectorXd res;
    std::vector<std::shared_ptr<Type>> x_order;
    UpdaterHelper::get_feature_jacobian_full(state, feature, H_f, H_x, res, x_order);

    Eigen::MatrixXd H_xl;
    if (landmark->representation == FeatureRepresentation::AnchoredDepth) {
      H_xl.resize(H_x.rows(), H_x.cols() + 1);
      H_xl << H_x, H_f.col(2);
      Eigen::MatrixXd H_bearing = H_f.leftCols(2);
      UpdaterHelper::nullspace_project_inplace(H_bearing, H_xl, res);
    } else {
      H_xl.resize(H_x.rows(), H_x.cols() + H_f.cols());
      H_xl << H_x, H_f;
    }
    x_order.push_back(landmark);
    const int k = static_cast<int>(res.rows());
    if (k == 0) {
      f->discard = true;
      return true;
    }

    const Eigen::MatrixXd P = StateHelper::get_marginal_covariance(state, x_order);
    // S = H P H^T + sigma^2 I, formed on its lower triangle only.
    Eigen::MatrixXd S(k, k);
    S.triangularView<Eigen::Lower>() = (H_xl * P) * H_xl.transpose();
    S.diagonal().array() += sigma2;
    const double chi2 = res.dot(S.selfadjointView<Eigen::Lower>().llt().solve(res));
    const double threshold = chi_squared_table_.contains(k) ? chi_squared_table_.at(k)
                                                            : ChiSquaredTable::quantile(k, 0.95);
    // Written so that a NaN statistic (a landmark behind a camera) fails the gate.
    if (!(chi2 <= options_.chi_squared_multiplier * threshold)) {
      landmark->failed_updates += 1;
      f->discard = true;
      return true;
    }

    int column = 0;
    for (const auto& variable : x_order) {
      auto placed = column_of.emplace(variable.get(), cols_used);
      if (placed.second) {
        big_order.push_back(variable);
        cols_used += variable->error_dim();
      }
      H_big.block(rows_used, placed.first->second, k, variable->error_dim()) =
          H_xl.block(0, column, k, variable->error_dim());
      column += variable->error_dim();
    }
    res_big.segment(rows_used, k) = res;
    rows_used += k;
    return false;
  });

  // 4. The observations of every landmark that was used are consumed.
  for (const auto& f : features)
    f->discard = true;
  if (rows_used == 0) return;

  // 5. One update; the system is not compressed (it is rarely taller than wide).
  res_big.conservativeResize(rows_used);
  H_big.conservativeResize(rows_used, cols_used);
  const Eigen::MatrixXd R = sigma2 * Eigen::MatrixXd::Identity(rows_used, rows_used);
  if (!StateHelper::EKFUpdate(state, big_order, H_big, res_big, R)) refused_updates_ += 1;
}

void UpdaterSLAM::change_anchors(std::shared_ptr<State> state) {
  if (static_cast<int>(state->clones.size()) <= state->options.max_clones) return;
  const double oldest_time = state->clones.begin()->first;
  bool any_refused = false;
  for (const auto& entry : state->slam_landmarks) {
    const std::shared_ptr<Landmark>& landmark = entry.second;
    if (is_anchored(landmark->representation) && landmark->anchor_time == oldest_time &&
        !perform_anchor_change(state, landmark, state->timestamp,
                               static_cast<std::size_t>(landmark->anchor_camera))) {
      // Still anchored in the clone that leaves: the landmark has to leave with it.
      landmark->to_marginalize = true;
      refused_updates_ += 1;
      any_refused = true;
    }
  }
  if (any_refused) StateHelper::marginalize_slam(state);
}

bool UpdaterSLAM::perform_anchor_change(std::shared_ptr<State> state,
                                        std::shared_ptr<Landmark> landmark, double new_anchor_time,
                                        std::size_t new_anchor_camera) {
  if (!is_anchored(landmark->representation)) return true;

  // 1. Old description and d p_FinG / d(old landmark, old anchor).
  HelperFeature old_feature;
  old_feature.id = landmark->feature_id;
  old_feature.representation = landmark->representation;
  old_feature.anchor_camera = landmark->anchor_camera;
  old_feature.anchor_time = landmark->anchor_time;
  old_feature.position_in_anchor = landmark->get_xyz(false);
  old_feature.position_in_anchor_fej = first_estimate_xyz(*landmark);
  Eigen::MatrixXd H_f_old;
  std::vector<Eigen::MatrixXd> H_x_old;
  std::vector<std::shared_ptr<Type>> x_order_old;
  UpdaterHelper::get_feature_jacobian_representation(state, old_feature, H_f_old, H_x_old,
                                                     x_order_old);

  // 2. The same point in the new anchor frame, once through the current estimates and once
  //    through the first estimates of clones and extrinsics.
  const PoseJPL& old_clone = *state->clones.at(landmark->anchor_time);
  const PoseJPL& old_extrinsics =
      *state->camera_extrinsics.at(static_cast<std::size_t>(landmark->anchor_camera));
  const PoseJPL& new_clone = *state->clones.at(new_anchor_time);
  const PoseJPL& new_extrinsics = *state->camera_extrinsics.at(new_anchor_camera);
  const Eigen::Vector3d p_FinG =
      camera_to_global(old_clone, old_extrinsics, old_feature.position_in_anchor, false);
  const Eigen::Vector3d p_FinG_fej =
      camera_to_global(old_clone, old_extrinsics, old_feature.position_in_anchor_fej, true);

  // 3. New description and d p_FinG / d(new landmark, new anchor).
  HelperFeature new_feature;
  new_feature.id = landmark->feature_id;
  new_feature.representation = landmark->representation;
  new_feature.anchor_camera = static_cast<std::int32_t>(new_anchor_camera);
  new_feature.anchor_time = new_anchor_time;
  new_feature.position_in_anchor = global_to_camera(new_clone, new_extrinsics, p_FinG, false);
  new_feature.position_in_anchor_fej =
      global_to_camera(new_clone, new_extrinsics, p_FinG_fej, true);
  Eigen::MatrixXd H_f_new;
  std::vector<Eigen::MatrixXd> H_x_new;
  std::vector<std::shared_ptr<Type>> x_order_new;
  UpdaterHelper::get_feature_jacobian_representation(state, new_feature, H_f_new, H_x_new,
                                                     x_order_new);

  // 4. H_f_new^-1 (left inverse for the one-dimensional depth form).
  const int dim = landmark->error_dim();
  Eigen::MatrixXd H_f_new_inv;
  if (dim == 1) {
    H_f_new_inv = H_f_new.transpose() / H_f_new.squaredNorm();
  } else {
    H_f_new_inv = H_f_new.colPivHouseholderQr().solve(Eigen::MatrixXd::Identity(3, 3));
  }

  // 5. Column layout of the variables the new landmark depends on.
  std::vector<std::shared_ptr<Type>> order_old;
  std::unordered_map<const Type*, int> column_of;
  int columns = 0;
  const auto place = [&](const std::shared_ptr<Type>& variable) {
    if (column_of.emplace(variable.get(), columns).second) {
      order_old.push_back(variable);
      columns += variable->error_dim();
    }
  };
  for (const auto& variable : x_order_old)
    place(variable);
  for (const auto& variable : x_order_new)
    place(variable);
  place(landmark);

  // 6. d(new landmark) = H_f_new^-1 (H_f_old d(old landmark) + H_old d(old anchor)
  //                                  - H_new d(new anchor)).
  Eigen::MatrixXd Phi = Eigen::MatrixXd::Zero(dim, columns);
  Phi.block(0, column_of.at(landmark.get()), dim, dim) = H_f_new_inv * H_f_old;
  for (std::size_t i = 0; i < x_order_old.size(); ++i) {
    Phi.block(0, column_of.at(x_order_old[i].get()), dim, x_order_old[i]->error_dim()) +=
        H_f_new_inv * H_x_old[i];
  }
  for (std::size_t i = 0; i < x_order_new.size(); ++i) {
    Phi.block(0, column_of.at(x_order_new[i].get()), dim, x_order_new[i]->error_dim()) -=
        H_f_new_inv * H_x_new[i];
  }

  // 7. The landmark's covariance rows become Phi times the old joint covariance.
  const Eigen::MatrixXd Q = Eigen::MatrixXd::Zero(dim, dim);
  if (!StateHelper::EKFPropagation(state, {landmark}, order_old, Phi, Q)) return false;

  // 8. The new anchor and estimates.
  landmark->feature_id = new_feature.id;
  landmark->representation = new_feature.representation;
  landmark->anchor_camera = new_feature.anchor_camera;
  landmark->anchor_time = new_anchor_time;
  landmark->set_from_xyz(new_feature.position_in_anchor, false);
  landmark->set_from_xyz(new_feature.position_in_anchor_fej, true);
  landmark->anchor_changed = true;
  return true;
}

}  // namespace zorvex_vio
