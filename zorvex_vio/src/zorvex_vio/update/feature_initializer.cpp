#include "zorvex_vio/update/feature_initializer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <Eigen/Dense>

#include "zorvex_vio/feat/feature.hpp"
#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {

namespace {

using ClonePose = FeatureInitializer::ClonePose;
using ClonesByCamera = FeatureInitializer::ClonesByCamera;

/// Cameras of a feature in increasing id order, so that every pass over the measurements (and
/// the anchor choice on a tie) is deterministic whatever the hash map's order.
std::vector<std::int32_t> sorted_cameras(const Feature& feature) {
  std::vector<std::int32_t> cameras;
  cameras.reserve(feature.measurement_times.size());
  for (const auto& entry : feature.measurement_times)
    cameras.push_back(entry.first);
  std::sort(cameras.begin(), cameras.end());
  return cameras;
}

const ClonePose& pose_of(const ClonesByCamera& clones_by_camera, std::int32_t camera, double time) {
  return clones_by_camera.at(static_cast<std::size_t>(camera)).at(time);
}

/// Picks the camera with the most measurements (the first in id order on a tie) and its newest
/// measurement time, and stores both in the feature. False when there is no measurement.
bool choose_anchor(Feature& feature) {
  std::int32_t best_camera = -1;
  std::size_t best_count = 0;
  for (const std::int32_t camera : sorted_cameras(feature)) {
    const std::size_t count = feature.measurement_times.at(camera).size();
    if (count > best_count) {
      best_count = count;
      best_camera = camera;
    }
  }
  if (best_camera < 0) return false;
  feature.anchor_camera = best_camera;
  feature.anchor_time = feature.measurement_times.at(best_camera).back();
  return true;
}

/// Relative geometry of observation camera Ci with respect to the anchor camera A.
struct RelativePose {
  Eigen::Matrix3d R_AtoCi;
  Eigen::Vector3d p_CiinA;
  Eigen::Vector3d p_AinCi;
};

RelativePose relative_pose(const ClonePose& anchor, const ClonePose& camera) {
  RelativePose rel;
  rel.R_AtoCi = camera.rotation * anchor.rotation.transpose();
  rel.p_CiinA = anchor.rotation * (camera.position - anchor.position);
  rel.p_AinCi = camera.rotation * (anchor.position - camera.position);
  return rel;
}

/// Writes the anchor-frame position and its global counterpart p_G = R_GtoA^T p_A + p_AinG.
void store_position(Feature& feature, const ClonePose& anchor, const Eigen::Vector3d& p_A) {
  feature.position_in_anchor = p_A;
  feature.position_in_global = anchor.rotation.transpose() * p_A + anchor.position;
}

/// Single-precision normalized reprojection residual of the anchor-frame inverse-depth point
/// (alpha, beta, rho) in camera Ci, and the predicted homogeneous point h.
Eigen::Vector2f reprojection_residual(const RelativePose& rel, const Eigen::Vector2f& measured,
                                      double alpha, double beta, double rho, Eigen::Vector3d& h) {
  h = rel.R_AtoCi * Eigen::Vector3d(alpha, beta, 1.0) + rho * rel.p_AinCi;
  const Eigen::Vector2f predicted(static_cast<float>(h(0) / h(2)), static_cast<float>(h(1) / h(2)));
  return measured - predicted;
}

/// Pose of each measurement's camera relative to the feature's anchor camera, with the
/// measurement, cameras in id order.
void relative_poses(const FeatureInitializer::ClonesByCamera& clones_by_camera,
                    const Feature& feature, std::vector<RelativePose>& relatives,
                    std::vector<Eigen::Vector2f>& measured) {
  const auto& anchor = pose_of(clones_by_camera, feature.anchor_camera, feature.anchor_time);
  for (const std::int32_t camera : sorted_cameras(feature)) {
    const auto& times = feature.measurement_times.at(camera);
    const auto& norms = feature.measurements_norm.at(camera);
    for (std::size_t i = 0; i < times.size(); ++i) {
      relatives.push_back(relative_pose(anchor, pose_of(clones_by_camera, camera, times[i])));
      measured.push_back(norms[i]);
    }
  }
}

/// Sum of squared normalized reprojection errors of the inverse-depth point (alpha, beta, rho).
double squared_error(const std::vector<RelativePose>& relatives,
                     const std::vector<Eigen::Vector2f>& measured, double alpha, double beta,
                     double rho) {
  double cost = 0.0;
  for (std::size_t k = 0; k < relatives.size(); ++k) {
    Eigen::Vector3d h;
    const float norm = reprojection_residual(relatives[k], measured[k], alpha, beta, rho, h).norm();
    cost += static_cast<double>(norm) * norm;
  }
  return cost;
}

}  // namespace

bool FeatureInitializer::single_triangulation(const std::shared_ptr<Feature>& feature,
                                              const ClonesByCamera& clones_by_camera) const {
  if (!choose_anchor(*feature)) return false;
  const ClonePose& anchor = pose_of(clones_by_camera, feature->anchor_camera, feature->anchor_time);

  // Least-squares intersection of the bearing rays in the anchor frame: for each ray through
  // p_CiinA with unit direction f_i, (I - f_i f_i^T) (p - p_CiinA) = 0.
  Eigen::Matrix3d A = Eigen::Matrix3d::Zero();
  Eigen::Vector3d b = Eigen::Vector3d::Zero();
  for (const std::int32_t camera : sorted_cameras(*feature)) {
    const auto& times = feature->measurement_times.at(camera);
    const auto& norms = feature->measurements_norm.at(camera);
    for (std::size_t i = 0; i < times.size(); ++i) {
      const RelativePose rel = relative_pose(anchor, pose_of(clones_by_camera, camera, times[i]));
      Eigen::Vector3d f = rel.R_AtoCi.transpose() * Eigen::Vector3d(norms[i](0), norms[i](1), 1.0);
      f /= f.norm();
      const Eigen::Matrix3d S = skew_symmetric(f);
      const Eigen::Matrix3d M = S.transpose() * S;
      A += M;
      b += M * rel.p_CiinA;
    }
  }

  const Eigen::Vector3d p = A.colPivHouseholderQr().solve(b);
  const Eigen::Vector3d sv = A.jacobiSvd().singularValues();
  const double condition = std::abs(sv(0) / sv(2));
  // Written so that a NaN condition number or depth rejects.
  if (!(condition <= options_.max_condition_number)) return false;
  if (!(p(2) >= options_.min_depth) || p(2) > options_.max_depth) return false;
  store_position(*feature, anchor, p);
  return true;
}

bool FeatureInitializer::single_triangulation_1d(const std::shared_ptr<Feature>& feature,
                                                 const ClonesByCamera& clones_by_camera) const {
  if (!choose_anchor(*feature)) return false;
  const ClonePose& anchor = pose_of(clones_by_camera, feature->anchor_camera, feature->anchor_time);
  const std::int32_t anchor_camera = feature->anchor_camera;
  const Eigen::Vector2f& anchor_norm = feature->measurements_norm.at(anchor_camera).back();
  Eigen::Vector3d b_A(anchor_norm(0), anchor_norm(1), 1.0);
  b_A /= b_A.norm();

  // Depth d along b_A minimising sum_i |[f_i]x (d b_A - p_CiinA)|^2.
  double numerator = 0.0;
  double denominator = 0.0;
  for (const std::int32_t camera : sorted_cameras(*feature)) {
    const auto& times = feature->measurement_times.at(camera);
    const auto& norms = feature->measurements_norm.at(camera);
    for (std::size_t i = 0; i < times.size(); ++i) {
      // The anchor measurement is the anchor camera's newest one.
      if (camera == anchor_camera && i + 1 == times.size()) continue;
      const RelativePose rel = relative_pose(anchor, pose_of(clones_by_camera, camera, times[i]));
      Eigen::Vector3d f = rel.R_AtoCi.transpose() * Eigen::Vector3d(norms[i](0), norms[i](1), 1.0);
      f /= f.norm();
      const Eigen::Matrix3d S = skew_symmetric(f);
      const Eigen::Vector3d u = S * b_A;
      const Eigen::Vector3d w = S * rel.p_CiinA;
      numerator += u.dot(w);
      denominator += u.dot(u);
    }
  }
  const double depth = numerator / denominator;  // NaN without any other measurement
  const Eigen::Vector3d p = depth * b_A;
  if (!(p(2) >= options_.min_depth) || !(p(2) <= options_.max_depth)) return false;
  store_position(*feature, anchor, p);
  return true;
}

double FeatureInitializer::compute_error(const ClonesByCamera& clones_by_camera,
                                         const std::shared_ptr<Feature>& feature, double alpha,
                                         double beta, double rho) const {
  std::vector<RelativePose> relatives;
  std::vector<Eigen::Vector2f> measured;
  relative_poses(clones_by_camera, *feature, relatives, measured);
  return squared_error(relatives, measured, alpha, beta, rho);
}

bool FeatureInitializer::single_gaussnewton(const std::shared_ptr<Feature>& feature,
                                            const ClonesByCamera& clones_by_camera) const {
  if (feature->anchor_camera < 0) return false;
  const ClonePose& anchor = pose_of(clones_by_camera, feature->anchor_camera, feature->anchor_time);

  // Relative poses of every measurement, computed once.
  std::vector<RelativePose> relatives;
  std::vector<Eigen::Vector2f> measured;
  relative_poses(clones_by_camera, *feature, relatives, measured);

  const Eigen::Vector3d& p0 = feature->position_in_anchor;
  double rho = 1.0 / p0(2);
  double alpha = p0(0) * rho;
  double beta = p0(1) * rho;
  double cost_old = squared_error(relatives, measured, alpha, beta, rho);

  double lambda = options_.initial_lambda;
  double eps = 10000.0;
  int runs = 0;
  bool rebuild = true;
  Eigen::Matrix3d H = Eigen::Matrix3d::Zero();
  Eigen::Vector3d g = Eigen::Vector3d::Zero();
  while (runs < options_.max_iterations && lambda < options_.max_lambda &&
         eps > options_.min_step_norm) {
    if (rebuild) {
      H.setZero();
      g.setZero();
      for (std::size_t k = 0; k < relatives.size(); ++k) {
        const RelativePose& rel = relatives[k];
        Eigen::Vector3d h;
        const Eigen::Vector2f r = reprojection_residual(rel, measured[k], alpha, beta, rho, h);
        // d(h.x/h.z, h.y/h.z)/dh, then dh/d(alpha, beta, rho).
        // One division per measurement: the rest are products with 1 / h.z.
        const double inv_z = 1.0 / h(2);
        Eigen::Matrix<double, 2, 3> dz_dh;
        dz_dh << inv_z, 0.0, -h(0) * inv_z * inv_z,  //
            0.0, inv_z, -h(1) * inv_z * inv_z;
        Eigen::Matrix3d dh_dx;
        dh_dx.col(0) = rel.R_AtoCi.col(0);
        dh_dx.col(1) = rel.R_AtoCi.col(1);
        dh_dx.col(2) = rel.p_AinCi;
        const Eigen::Matrix<double, 2, 3> J = dz_dh * dh_dx;
        H += J.transpose() * J;
        g += J.transpose() * r.cast<double>();
      }
    }
    Eigen::Matrix3d H_damped = H;
    H_damped.diagonal() *= (1.0 + lambda);
    const Eigen::Vector3d dx = H_damped.colPivHouseholderQr().solve(g);

    const double cost =
        squared_error(relatives, measured, alpha + dx(0), beta + dx(1), rho + dx(2));
    if (cost <= cost_old && (cost_old - cost) / cost_old < options_.min_relative_cost_decrease) {
      alpha += dx(0);
      beta += dx(1);
      rho += dx(2);
      break;
    }
    if (cost <= cost_old) {
      alpha += dx(0);
      beta += dx(1);
      rho += dx(2);
      cost_old = cost;
      eps = dx.norm();
      runs++;
      lambda /= options_.lambda_multiplier;
      rebuild = true;
    } else {
      lambda *= options_.lambda_multiplier;
      rebuild = false;
    }
  }

  const Eigen::Vector3d p_A(alpha / rho, beta / rho, 1.0 / rho);
  feature->position_in_anchor = p_A;

  // Largest baseline: the component of each camera offset perpendicular to the feature ray.
  const Eigen::Vector3d direction = p_A / p_A.norm();
  double base_line_max = 0.0;
  for (const RelativePose& rel : relatives) {
    const Eigen::Vector3d perpendicular = rel.p_CiinA - rel.p_CiinA.dot(direction) * direction;
    base_line_max = std::max(base_line_max, perpendicular.norm());
  }

  if (!(p_A(2) >= options_.min_depth) || p_A(2) > options_.max_depth) return false;
  if (!(p_A.norm() / base_line_max <= options_.max_distance_to_baseline)) return false;
  feature->position_in_global = anchor.rotation.transpose() * p_A + anchor.position;
  return true;
}

}  // namespace zorvex_vio
