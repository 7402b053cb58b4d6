#include "zorvex_vio/update/updater_helper.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Householder>
#include <Eigen/Jacobi>
#include <Eigen/QR>

#include "zorvex_vio/feat/cam_base.hpp"
#include "zorvex_vio/feat/feature.hpp"
#include "zorvex_vio/state/quat_ops.hpp"
#include "zorvex_vio/state/state.hpp"

namespace zorvex_vio {

namespace {

using Feature = UpdaterHelper::UpdaterHelperFeature;

/// d p / d(theta, phi, rho) of p = (cos(theta) sin(phi), sin(theta) sin(phi), cos(phi)) / rho,
/// evaluated at the position p itself.
Eigen::Matrix3d spherical_jacobian(const Eigen::Vector3d& p) {
  const double rho = 1.0 / p.norm();
  // Rounding can put rho * z a hair beyond 1 on the pole, where acos is not defined.
  const double phi = std::acos(std::clamp(rho * p(2), -1.0, 1.0));
  const double theta = std::atan2(p(1), p(0));
  const double st = std::sin(theta), ct = std::cos(theta);
  const double sp = std::sin(phi), cp = std::cos(phi);
  Eigen::Matrix3d J;
  J.col(0) = Eigen::Vector3d(-st * sp, ct * sp, 0.0) / rho;
  J.col(1) = Eigen::Vector3d(ct * cp, st * cp, -sp) / rho;
  J.col(2) = -Eigen::Vector3d(ct * sp, st * sp, cp) / (rho * rho);
  return J;
}

int feature_dimension(FeatureRepresentation representation) {
  return representation == FeatureRepresentation::AnchoredDepth ? 1 : 3;
}

bool is_known(FeatureRepresentation representation) {
  const auto value = static_cast<std::int32_t>(representation);
  return value >= 0 && value <= 5;
}

/// Global position of an anchored feature, p_FinG = R_GtoI^T R_ItoC^T (p_FinA - p_IinC) + p_IinG,
/// either at the current estimates (anchor clone and position_in_anchor) or at the first
/// estimates (the anchor clone's first estimate and position_in_anchor_fej). The extrinsics are
/// their current estimate in both, as in every other Jacobian of this file.
Eigen::Vector3d anchored_to_global(const State& state, const Feature& feature,
                                   bool first_estimate) {
  const auto& extrinsics =
      state.camera_extrinsics.at(static_cast<std::size_t>(feature.anchor_camera));
  const auto& clone = state.clones.at(feature.anchor_time);
  const Eigen::Matrix3d R_GtoI = first_estimate ? clone->rotation_fej() : clone->rotation();
  const Eigen::Vector3d p_IinG = first_estimate ? clone->pos_fej() : clone->pos();
  const Eigen::Vector3d& p_FinA =
      first_estimate ? feature.position_in_anchor_fej : feature.position_in_anchor;
  return R_GtoI.transpose() * extrinsics->rotation().transpose() * (p_FinA - extrinsics->pos()) +
         p_IinG;
}

}  // namespace

void UpdaterHelper::get_feature_jacobian_representation(
    std::shared_ptr<State> state, UpdaterHelperFeature& feature, Eigen::MatrixXd& H_f,
    std::vector<Eigen::MatrixXd>& H_x, std::vector<std::shared_ptr<Type>>& x_order) {
  const bool use_fej = state->options.use_first_estimates;
  switch (feature.representation) {
    case FeatureRepresentation::GlobalXyz:
      H_f = Eigen::Matrix3d::Identity();
      return;
    case FeatureRepresentation::GlobalSpherical:
      H_f =
          spherical_jacobian(use_fej ? feature.position_in_global_fej : feature.position_in_global);
      return;
    case FeatureRepresentation::AnchoredXyz:
    case FeatureRepresentation::AnchoredSpherical:
    case FeatureRepresentation::AnchoredProjective:
    case FeatureRepresentation::AnchoredDepth:
      break;
    default:
      return;
  }

  const auto& extrinsics =
      state->camera_extrinsics.at(static_cast<std::size_t>(feature.anchor_camera));
  const auto& clone = state->clones.at(feature.anchor_time);
  const Eigen::Matrix3d R_ItoC = extrinsics->rotation();
  const Eigen::Vector3d p_IinC = extrinsics->pos();
  // With first-estimate Jacobians both the anchor clone and the landmark are taken at their
  // first estimates: the landmark's parameters (and an AnchoredDepth bearing) are those of
  // position_in_anchor_fej, not of the current point re-expressed in the first-estimate anchor.
  // Every Jacobian of the landmark, at every update, is then evaluated at the same point; at a
  // point that moves with each update the filter would gain information along the unobservable
  // directions (global position and yaw).
  const Eigen::Matrix3d R_GtoI = use_fej ? clone->rotation_fej() : clone->rotation();
  const Eigen::Vector3d p_FinA =
      use_fej ? feature.position_in_anchor_fej : feature.position_in_anchor;
  const Eigen::Matrix3d R_CtoG = R_GtoI.transpose() * R_ItoC.transpose();

  // p_FinG = R_GtoI^T R_ItoC^T (p_FinA - p_IinC) + p_IinG with the anchor pose perturbed.
  Eigen::MatrixXd H_anchor(3, 6);
  H_anchor.leftCols<3>() =
      -R_GtoI.transpose() * skew_symmetric(R_ItoC.transpose() * (p_FinA - p_IinC));
  H_anchor.rightCols<3>().setIdentity();
  H_x.push_back(H_anchor);
  x_order.push_back(clone);

  if (state->options.estimate_camera_extrinsics) {
    Eigen::MatrixXd H_calib(3, 6);
    H_calib.leftCols<3>() = -R_CtoG * skew_symmetric(p_FinA - p_IinC);
    H_calib.rightCols<3>() = -R_CtoG;
    H_x.push_back(H_calib);
    x_order.push_back(extrinsics);
  }

  const double x = p_FinA(0), y = p_FinA(1), z = p_FinA(2);
  switch (feature.representation) {
    case FeatureRepresentation::AnchoredXyz:
      H_f = R_CtoG;
      break;
    case FeatureRepresentation::AnchoredSpherical:
      H_f = R_CtoG * spherical_jacobian(p_FinA);
      break;
    case FeatureRepresentation::AnchoredProjective: {
      // p = (alpha, beta, 1) / rho with (alpha, beta, rho) = (x/z, y/z, 1/z).
      Eigen::Matrix3d d_p_d_param;
      d_p_d_param << z, 0.0, -x * z,  //
          0.0, z, -y * z,             //
          0.0, 0.0, -z * z;
      H_f = R_CtoG * d_p_d_param;
      break;
    }
    default: {  // AnchoredDepth: p = bearing / rho along a fixed bearing.
      H_f = R_CtoG * (-z * z * Eigen::Vector3d(x / z, y / z, 1.0));
      break;
    }
  }
}

void UpdaterHelper::assign_measurements(const zorvex_vio::Feature& feature,
                                        UpdaterHelperFeature& out) {
  out.id = feature.id;
  for (auto it = out.measurement_times.begin(); it != out.measurement_times.end();) {
    const auto seen = feature.measurement_times.find(it->first);
    if (seen != feature.measurement_times.end() && !seen->second.empty()) {
      ++it;
      continue;
    }
    out.measurements_raw.erase(it->first);
    out.measurements_norm.erase(it->first);
    it = out.measurement_times.erase(it);
  }
  for (const auto& [camera, times] : feature.measurement_times) {
    if (times.empty()) continue;
    out.measurement_times[camera] = times;
    out.measurements_raw[camera] = feature.measurements_raw.at(camera);
    out.measurements_norm[camera] = feature.measurements_norm.at(camera);
  }
}

void UpdaterHelper::get_feature_jacobian_full(std::shared_ptr<State> state,
                                              UpdaterHelperFeature& feature, Eigen::MatrixXd& H_f,
                                              Eigen::MatrixXd& H_x, Eigen::VectorXd& res,
                                              std::vector<std::shared_ptr<Type>>& x_order) {
  if (!is_known(feature.representation)) {
    throw std::invalid_argument("unknown feature representation " +
                                std::to_string(static_cast<int>(feature.representation)));
  }
  const bool estimate_extrinsics = state->options.estimate_camera_extrinsics;
  const bool estimate_intrinsics = state->options.estimate_camera_intrinsics;

  // Column layout: each involved variable once, in order of first use.
  int total_measurements = 0;
  int columns = 0;
  // A feature sees a dozen variables at most: a linear search beats hashing.
  std::vector<std::pair<const Type*, int>> columns_of_variables;
  const auto column_of = [&columns_of_variables](const Type* variable) {
    for (const auto& entry : columns_of_variables) {
      if (entry.first == variable) return entry.second;
    }
    throw std::logic_error("feature Jacobian: a variable without a column");
  };
  x_order.clear();
  const auto place = [&](const std::shared_ptr<Type>& variable) {
    for (const auto& entry : columns_of_variables) {
      if (entry.first == variable.get()) return;
    }
    columns_of_variables.emplace_back(variable.get(), columns);
    x_order.push_back(variable);
    columns += variable->error_dim();
  };
  for (const auto& [camera, times] : feature.measurement_times) {
    total_measurements += static_cast<int>(times.size());
    if (estimate_extrinsics) place(state->camera_extrinsics.at(static_cast<std::size_t>(camera)));
    if (estimate_intrinsics) place(state->camera_intrinsics.at(static_cast<std::size_t>(camera)));
    for (const double t : times)
      place(state->clones.at(t));
  }
  const bool anchored = is_anchored(feature.representation);
  if (anchored) {
    place(state->clones.at(feature.anchor_time));
    if (estimate_extrinsics) {
      place(state->camera_extrinsics.at(static_cast<std::size_t>(feature.anchor_camera)));
    }
  }

  // Residuals use the current point; Jacobians under first estimates use the point at the
  // anchor clone's first estimate and the landmark's first estimate, the same point at which
  // get_feature_jacobian_representation linearizes the landmark and its anchor.
  const bool use_fej = state->options.use_first_estimates;
  Eigen::Vector3d p_FinG = feature.position_in_global;
  Eigen::Vector3d p_FinG_fej = feature.position_in_global_fej;
  if (anchored) {
    p_FinG = anchored_to_global(*state, feature, false);
    p_FinG_fej = use_fej ? anchored_to_global(*state, feature, true) : p_FinG;
  }

  const int dimension = feature_dimension(feature.representation);
  res = Eigen::VectorXd::Zero(2 * total_measurements);
  H_f = Eigen::MatrixXd::Zero(2 * total_measurements, dimension);
  H_x = Eigen::MatrixXd::Zero(2 * total_measurements, columns);

  Eigen::MatrixXd dpfg_dlambda;
  std::vector<Eigen::MatrixXd> dpfg_dx;
  std::vector<std::shared_ptr<Type>> dpfg_dx_order;
  get_feature_jacobian_representation(state, feature, dpfg_dlambda, dpfg_dx, dpfg_dx_order);
  // The common three-dimensional case at a fixed size, so that the per-row product unrolls.
  const Eigen::Matrix3d dpfg_dlambda_3d =
      dimension == 3 ? Eigen::Matrix3d(dpfg_dlambda) : Eigen::Matrix3d::Zero();

  int row = 0;
  Eigen::MatrixXd dz_dzn, dz_dzeta;
  for (const auto& [camera, times] : feature.measurement_times) {
    const std::size_t cam = static_cast<std::size_t>(camera);
    const CamBase& model = *state->camera_models.at(cam);
    const auto& extrinsics = state->camera_extrinsics.at(cam);
    const Eigen::Matrix3d R_ItoC = extrinsics->rotation();
    const Eigen::Vector3d p_IinC = extrinsics->pos();
    const auto& raw = feature.measurements_raw.at(camera);
    if (raw.size() != times.size()) {
      throw std::invalid_argument("feature " + std::to_string(feature.id) +
                                  ": pixel and time lists differ in length");
    }

    for (std::size_t m = 0; m < times.size(); ++m, row += 2) {
      const auto& clone = state->clones.at(times[m]);

      // Residual at the current estimate.
      Eigen::Matrix3d R_GtoIi = clone->rotation();
      Eigen::Vector3d p_IiinG = clone->pos();
      Eigen::Vector3d p_FinIi = R_GtoIi * (p_FinG - p_IiinG);
      Eigen::Vector3d p_FinCi = R_ItoC * p_FinIi + p_IinC;
      const Eigen::Vector2d uv_norm(p_FinCi(0) / p_FinCi(2), p_FinCi(1) / p_FinCi(2));
      const Eigen::Vector2d uv_dist = model.distort_point(uv_norm);
      res.segment<2>(row) = raw[m].cast<double>() - uv_dist;

      // Jacobians at the first estimates when asked for.
      if (use_fej) {
        R_GtoIi = clone->rotation_fej();
        p_IiinG = clone->pos_fej();
        p_FinIi = R_GtoIi * (p_FinG_fej - p_IiinG);
        p_FinCi = R_ItoC * p_FinIi + p_IinC;
      }
      model.distortion_jacobians(uv_norm, dz_dzn, dz_dzeta);

      const double x = p_FinCi(0), y = p_FinCi(1), z = p_FinCi(2);
      const double inv_z = 1.0 / z;
      Eigen::Matrix<double, 2, 3> dzn_dpfc;
      dzn_dpfc(0, 0) = inv_z;
      dzn_dpfc(0, 1) = 0.0;
      dzn_dpfc(0, 2) = -x * inv_z * inv_z;
      dzn_dpfc(1, 0) = 0.0;
      dzn_dpfc(1, 1) = inv_z;
      dzn_dpfc(1, 2) = -y * inv_z * inv_z;
      const Eigen::Matrix2d dz_dzn_fixed = dz_dzn;  // fixed size: an unrolled product
      const Eigen::Matrix<double, 2, 3> dz_dpfc = dz_dzn_fixed * dzn_dpfc;
      const Eigen::Matrix3d dpfc_dpfg = R_ItoC * R_GtoIi;
      Eigen::Matrix<double, 3, 6> dpfc_dclone;
      dpfc_dclone.leftCols<3>() = R_ItoC * skew_symmetric(p_FinIi);
      dpfc_dclone.rightCols<3>() = -dpfc_dpfg;
      const Eigen::Matrix<double, 2, 3> dz_dpfg = dz_dpfc * dpfc_dpfg;

      if (dimension == 3) {
        H_f.middleRows<2>(row) = dz_dpfg * dpfg_dlambda_3d;
      } else {
        H_f.middleRows(row, 2) = dz_dpfg * dpfg_dlambda;
      }
      H_x.block(row, column_of(clone.get()), 2, 6) += dz_dpfc * dpfc_dclone;
      for (std::size_t k = 0; k < dpfg_dx_order.size(); ++k) {
        H_x.block(row, column_of(dpfg_dx_order[k].get()), 2, dpfg_dx_order[k]->error_dim()) +=
            dz_dpfg * dpfg_dx[k];
      }

      if (estimate_extrinsics) {
        Eigen::Matrix<double, 3, 6> dpfc_dcalib;
        dpfc_dcalib.leftCols<3>() = skew_symmetric(p_FinCi - p_IinC);
        dpfc_dcalib.rightCols<3>().setIdentity();
        H_x.block(row, column_of(extrinsics.get()), 2, 6) += dz_dpfc * dpfc_dcalib;
      }
      if (estimate_intrinsics) {
        const auto& intrinsics = state->camera_intrinsics.at(cam);
        H_x.block(row, column_of(intrinsics.get()), 2, 8) = dz_dzeta;
      }
    }
  }
}

void UpdaterHelper::nullspace_project_inplace(Eigen::MatrixXd& H_f, Eigen::MatrixXd& H_x,
                                              Eigen::VectorXd& res) {
  const Eigen::Index rows = H_f.rows();
  const Eigen::Index cols_f = H_f.cols();
  if (rows <= cols_f) {
    // Nothing is left once the feature is removed.
    H_x.resize(0, H_x.cols());
    res.resize(0);
    return;
  }
  Eigen::JacobiRotation<double> givens;
  for (Eigen::Index n = 0; n < std::min(rows - 1, cols_f); ++n) {
    for (Eigen::Index m = rows - 1; m > n; --m) {
      // Zero H_f(m, n) against H_f(m - 1, n).
      givens.makeGivens(H_f(m - 1, n), H_f(m, n));
      if (givens.c() == 1.0 && givens.s() == 0.0) continue;
      H_f.block(m - 1, n, 2, cols_f - n).applyOnTheLeft(0, 1, givens.adjoint());
      H_x.middleRows(m - 1, 2).applyOnTheLeft(0, 1, givens.adjoint());
      res.segment(m - 1, 2).applyOnTheLeft(0, 1, givens.adjoint());
    }
  }
  // The first cols_f rows carry the feature; the rest is its left null space.
  H_x = H_x.bottomRows(rows - cols_f).eval();
  res = res.tail(rows - cols_f).eval();
}

void UpdaterHelper::measurement_compress_inplace(Eigen::MatrixXd& H_x, Eigen::VectorXd& res) {
  const Eigen::Index rows = H_x.rows();
  const Eigen::Index cols = H_x.cols();
  if (rows <= cols) return;
  // Blocked Householder QR in place: H_x = Q [R; 0], res <- Q^T res. The orthonormal Q keeps
  // isotropic noise isotropic, and only the first `cols` rows carry information. Householder
  // reflections need a third fewer operations than a Givens sweep and run as blocked
  // matrix products, which matters for the tall stacked system of a whole update.
  Eigen::HouseholderQR<Eigen::Ref<Eigen::MatrixXd>> qr(H_x);
  res.applyOnTheLeft(qr.householderQ().adjoint());
  H_x.conservativeResize(cols, cols);
  H_x.triangularView<Eigen::StrictlyLower>().setZero();
  res.conservativeResize(cols);
}

}  // namespace zorvex_vio
