#include "zorvex_vio/init/dynamic_initializer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include <ceres/ceres.h>
#include <glog/logging.h>
#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Eigen/LU>
#include <Eigen/SVD>

#include "factor_generic_prior.hpp"
#include "factor_image_reproj_calib.hpp"
#include "factor_imu_cpi_v1.hpp"
#include "state_jpl_quat_local.hpp"
#include "zorvex_vio/feat/cam_base.hpp"
#include "zorvex_vio/feat/cam_equi.hpp"
#include "zorvex_vio/feat/feature.hpp"
#include "zorvex_vio/feat/feature_database.hpp"
#include "zorvex_vio/state/landmark.hpp"
#include "zorvex_vio/init/cpi_v1.hpp"
#include "zorvex_vio/init/static_initializer.hpp"
#include "zorvex_vio/propagation/propagator.hpp"
#include "zorvex_vio/state/imu.hpp"
#include "zorvex_vio/state/pose_jpl.hpp"
#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {
namespace {

/// One accepted observation of a feature: camera and index into its measurement lists.
struct Observation {
  std::int32_t camera;
  std::size_t index;
  double time;
};

/// Polynomial in lambda, coefficient k of lambda^k.
using Poly = std::vector<double>;

Poly poly_mul(const Poly& a, const Poly& b) {
  Poly r(a.size() + b.size() - 1, 0.0);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j)
      r[i + j] += a[i] * b[j];
  return r;
}

Poly poly_add(const Poly& a, const Poly& b, double scale_b = 1.0) {
  Poly r(std::max(a.size(), b.size()), 0.0);
  for (std::size_t i = 0; i < a.size(); ++i)
    r[i] += a[i];
  for (std::size_t i = 0; i < b.size(); ++i)
    r[i] += scale_b * b[i];
  return r;
}

/// Coefficients (lambda^0 .. lambda^6) of
///   p(lambda) = det(D - lambda I)^2 - |adj(D - lambda I) d|^2 / G^2,
/// whose roots are the Lagrange multipliers of min |A g - b|^2 subject to |g| = G. The entries
/// of M = D - lambda I are linear polynomials; determinant and adjugate are expanded exactly.
Poly gravity_polynomial(const Eigen::Matrix3d& D, const Eigen::Vector3d& d, double G) {
  Poly M[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      M[i][j] = Poly{D(i, j), i == j ? -1.0 : 0.0};
  auto cofactor = [&](int i, int j) {
    // Cofactor C_ij of M (sign included), from the 2x2 minor without row i and column j.
    int r[2], c[2];
    for (int k = 0, n = 0; k < 3; ++k)
      if (k != i) r[n++] = k;
    for (int k = 0, n = 0; k < 3; ++k)
      if (k != j) c[n++] = k;
    Poly minor = poly_add(poly_mul(M[r[0]][c[0]], M[r[1]][c[1]]),
                          poly_mul(M[r[0]][c[1]], M[r[1]][c[0]]), -1.0);
    if ((i + j) % 2 == 1)
      for (double& v : minor)
        v = -v;
    return minor;
  };
  Poly det{0.0};
  for (int j = 0; j < 3; ++j)
    det = poly_add(det, poly_mul(M[0][j], cofactor(0, j)));
  // adj(M) = C^T: (adj M d)_i = sum_j C_ji d_j.
  Poly norm2{0.0};
  for (int i = 0; i < 3; ++i) {
    Poly v{0.0};
    for (int j = 0; j < 3; ++j)
      v = poly_add(v, cofactor(j, i), d(j));
    norm2 = poly_add(norm2, poly_mul(v, v));
  }
  Poly p = poly_add(poly_mul(det, det), norm2, -1.0 / (G * G));
  p.resize(7, 0.0);
  return p;
}

/// Parameter blocks of one pose for the batch problem.
struct PoseBlocks {
  std::array<double, 4> q;   // q_GtoI
  std::array<double, 3> p;   // p_IinG
  std::array<double, 3> v;   // v_IinG
  std::array<double, 3> bg;  // gyroscope bias
  std::array<double, 3> ba;  // accelerometer bias
};

/// Parameter blocks of one camera's calibration.
struct CameraBlocks {
  std::array<double, 4> q_ItoC;
  std::array<double, 3> p_IinC;
  std::array<double, 8> intrinsics;
};

template <int N>
std::array<double, N> to_array(const Eigen::Matrix<double, N, 1>& v) {
  std::array<double, N> a;
  for (int i = 0; i < N; ++i)
    a[static_cast<std::size_t>(i)] = v(i);
  return a;
}

template <std::size_t N>
Eigen::Matrix<double, static_cast<int>(N), 1> to_vector(const std::array<double, N>& a) {
  return Eigen::Map<const Eigen::Matrix<double, static_cast<int>(N), 1>>(a.data());
}

/// A quaternion block with the left-multiplicative update (a manifold or a local
/// parameterization, whichever the Ceres version offers; the problem owns it).
void add_quaternion_block(ceres::Problem& problem, double* q) {
  problem.AddParameterBlock(q, 4, new State_JPLQuatLocal());
}

}  // namespace

DynamicInitializer::DynamicInitializer(const InertialInitializerOptions& options,
                                       std::shared_ptr<FeatureDatabase> database,
                                       std::shared_ptr<std::vector<ImuData>> imu_history)
    : options_(options), database_(std::move(database)), imu_history_(std::move(imu_history)) {}

DynamicInitializer::~DynamicInitializer() = default;

bool DynamicInitializer::initialize(
    double& timestamp, Eigen::MatrixXd& covariance, std::vector<std::shared_ptr<Type>>& order,
    std::shared_ptr<IMU>& imu, std::map<double, std::shared_ptr<PoseJPL>>& clones,
    std::unordered_map<std::size_t, std::shared_ptr<Landmark>>& landmarks) {
  const double offset = options_.camera_imu_time_offset;
  const double window = options_.window_length;
  const double G = options_.gravity_magnitude;
  // The bias prior needs a positive, finite weight; anything else cannot initialize.
  for (double sigma : {options_.gyro_bias_prior_sigma, options_.accel_bias_prior_sigma}) {
    if (!std::isfinite(sigma) || !(sigma > 0.0)) return false;
  }

  // ---- Window and data --------------------------------------------------------------------
  double newest = -1.0;
  for (const auto& entry : database_->get_internal_data()) {
    for (const auto& camera : entry.second->measurement_times)
      for (double t : camera.second)
        newest = std::max(newest, t);
  }
  const double oldest = newest - window;
  if (newest < 0.0 || oldest < 0.0) return false;
  database_->cleanup_measurements(oldest);

  std::vector<ImuData>& history = *imu_history_;
  if (history.empty()) return false;
  auto first_kept = history.begin();
  while (first_kept != history.end() && first_kept->timestamp < oldest + offset)
    ++first_kept;
  const bool trimmed = first_kept != history.begin();
  history.erase(history.begin(), first_kept);
  if (static_cast<double>(database_->size()) <
          0.75 * static_cast<double>(options_.max_feature_count) ||
      history.size() < 2 || !trimmed) {
    return false;
  }

  // Private copies (by id, for a deterministic order) so the attempt never changes the
  // database's features.
  std::map<std::size_t, Feature> features;
  for (const auto& entry : database_->get_internal_data()) {
    Feature copy = *entry.second;
    copy.anchor_camera = -1;
    features.emplace(entry.first, std::move(copy));
  }

  // ---- Selection of camera times and features ---------------------------------------------
  const double spacing = window / (static_cast<double>(options_.dynamic_pose_count) + 1.0);
  const std::size_t min_meas = static_cast<std::size_t>(std::max(0.0, window));
  std::map<double, bool> camera_times{{newest, true}};
  double t0 = std::numeric_limits<double>::infinity();
  std::map<std::size_t, std::vector<Observation>> kept;  // feature id -> accepted observations
  std::set<std::int32_t> used_cameras;
  std::size_t measurement_rows = 0;
  for (const auto& entry : features) {
    const Feature& feature = entry.second;
    std::vector<std::int32_t> cameras;
    for (const auto& camera : feature.measurement_times)
      cameras.push_back(camera.first);
    std::sort(cameras.begin(), cameras.end());
    std::vector<Observation> accepted;
    std::set<std::int32_t> feature_cameras;
    for (std::int32_t cam : cameras) {
      const std::vector<double>& times = feature.measurement_times.at(cam);
      for (std::size_t k = 0; k < times.size(); ++k) {
        const double t = times[k];
        double d = std::numeric_limits<double>::infinity();
        for (const auto& selected : camera_times)
          d = std::min(d, std::abs(t - selected.first));
        for (const Observation& obs : accepted)
          d = std::min(d, std::abs(t - obs.time));
        if (d == 0.0 || d >= spacing) {
          accepted.push_back(Observation{cam, k, t});
          feature_cameras.insert(cam);
        }
      }
    }
    // A feature counts by the distinct times it was seen at: a stereo pair at one time fixes
    // the point relative to that one pose and says nothing about the motion, yet would add
    // three unknowns to the linear system and a block to the batch problem.
    std::set<double> seen_at;
    for (const Observation& obs : accepted)
      seen_at.insert(obs.time);
    if (seen_at.size() < min_meas || seen_at.size() < 2) continue;
    for (const Observation& obs : accepted) {
      camera_times[obs.time] = true;
      t0 = std::min(t0, obs.time);
    }
    measurement_rows += 2 * accepted.size();
    used_cameras.insert(feature_cameras.begin(), feature_cameras.end());
    kept.emplace(entry.first, std::move(accepted));
  }
  const std::size_t N = kept.size();
  if (camera_times.size() < static_cast<std::size_t>(std::max(0, options_.dynamic_pose_count)) ||
      N < 8) {
    return false;
  }
  // Every camera that contributes needs its calibration.
  for (std::int32_t cam : used_cameras) {
    const auto model = options_.camera_models.find(static_cast<std::size_t>(cam));
    const auto extrinsics = options_.camera_extrinsics.find(static_cast<std::size_t>(cam));
    if (model == options_.camera_models.end() || !model->second || !model->second->calibrated() ||
        extrinsics == options_.camera_extrinsics.end() || extrinsics->second.size() != 7) {
      return false;
    }
  }

  // Enough rotation over the window for the gravity direction and the gyroscope bias to be
  // separable from the motion.
  {
    const std::vector<ImuData> readings =
        Propagator::select_imu_window(history, t0 + offset, newest + offset);
    double rotation = 0.0;
    for (std::size_t k = 0; k + 1 < readings.size(); ++k) {
      const Eigen::Vector3d w =
          0.5 * (readings[k].gyro + readings[k + 1].gyro) - options_.gyro_bias_guess;
      rotation += w.norm() * (readings[k + 1].timestamp - readings[k].timestamp);
    }
    if (rotation * 57.29577951308232 < options_.dynamic_min_rotation_deg) return false;
  }
  if (measurement_rows < 3 * N + 6) return false;

  // ---- Preintegration from the window start and between consecutive selected times -------
  // The from-start preintegration of a time is the previous time's continued over the
  // interval just integrated for the from-previous one, so the window is integrated twice
  // in all instead of once per selected time. (The intermediate selected times become
  // breakpoints with interpolated readings, which changes nothing beyond rounding.)
  std::map<double, std::shared_ptr<CpiV1>> from_start;
  std::map<double, std::shared_ptr<CpiV1>> from_previous;
  auto new_preintegrator = [&]() {
    auto cpi = std::make_shared<CpiV1>(options_.gyro_noise, options_.gyro_bias_walk,
                                       options_.accel_noise, options_.accel_bias_walk);
    cpi->gyro_bias_lin = options_.gyro_bias_guess;
    cpi->accel_bias_lin = options_.accel_bias_guess;
    cpi->average_samples = true;
    return cpi;
  };
  {
    std::shared_ptr<CpiV1> running;  // t0 -> the latest selected time
    double previous = -1.0;
    for (const auto& entry : camera_times) {
      const double t = entry.first;
      if (t < t0) continue;  // cannot happen: every selected time but newest comes from a feature
      if (t == t0) {
        from_start[t] = nullptr;
        from_previous[t] = nullptr;
        running = new_preintegrator();
      } else {
        // Readings of [previous, t] in IMU time, with interpolated readings at both ends; a
        // gap of more than 10 ms in the IMU data refuses the window.
        const std::vector<ImuData> readings =
            Propagator::select_imu_window(history, previous + offset, t + offset);
        if (readings.size() < 2) return false;
        const double covered = readings.back().timestamp - readings.front().timestamp;
        if (std::abs(covered - (t - previous)) > 0.01) return false;
        std::shared_ptr<CpiV1> step = new_preintegrator();
        for (std::size_t k = 0; k + 1 < readings.size(); ++k) {
          for (CpiV1* cpi : {step.get(), running.get()}) {
            cpi->feed_IMU(readings[k].timestamp, readings[k + 1].timestamp, readings[k].gyro,
                          readings[k].accel, readings[k + 1].gyro, readings[k + 1].accel);
          }
        }
        if (std::abs(running->delta_time - (t - t0)) > 0.01) return false;
        from_previous[t] = step;
        from_start[t] = std::make_shared<CpiV1>(*running);
      }
      previous = t;
    }
  }

  // ---- Linear system: features in I0, velocity of I0 in I0, gravity in I0 ---------------
  // Each observation (u, v) of feature f in camera c at time t says that
  //   H p_FinC = 0,  H = [1 0 -u; 0 1 -v],
  //   p_FinC = R_ItoC R_I0toIt (p_FinI0 - p_ItinI0) + p_IinC,
  //   p_ItinI0 = v_I0 dt - 1/2 g_I0 dt^2 + alpha.
  const int cols = static_cast<int>(3 * N + 6);
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(static_cast<int>(measurement_rows), cols);
  Eigen::VectorXd b = Eigen::VectorXd::Zero(static_cast<int>(measurement_rows));
  {
    int row = 0;
    int index = 0;
    for (const auto& entry : kept) {
      const Feature& feature = features.at(entry.first);
      for (const Observation& obs : entry.second) {
        const Eigen::VectorXd& extrinsics =
            options_.camera_extrinsics.at(static_cast<std::size_t>(obs.camera));
        const Eigen::Matrix3d R_ItoC = quat_to_rotation(extrinsics.head<4>());
        const Eigen::Vector3d p_IinC = extrinsics.tail<3>();
        Eigen::Matrix3d R_I0toIt = Eigen::Matrix3d::Identity();
        Eigen::Vector3d alpha = Eigen::Vector3d::Zero();
        double dt = 0.0;
        if (const std::shared_ptr<CpiV1>& cpi = from_start.at(obs.time)) {
          R_I0toIt = cpi->rot_k_to_tau;
          alpha = cpi->alpha;
          dt = cpi->delta_time;
        }
        const Eigen::Vector2f uv = feature.measurements_norm.at(obs.camera)[obs.index];
        Eigen::Matrix<double, 2, 3> H;
        H << 1.0, 0.0, -static_cast<double>(uv(0)), 0.0, 1.0, -static_cast<double>(uv(1));
        const Eigen::Matrix<double, 2, 3> Y = H * R_ItoC * R_I0toIt;
        A.block<2, 3>(row, 3 * index) = Y;
        A.block<2, 3>(row, cols - 6) = -dt * Y;
        A.block<2, 3>(row, cols - 3) = 0.5 * dt * dt * Y;
        b.segment<2>(row) = Y * alpha - H * p_IinC;
        row += 2;
      }
      ++index;
    }
  }

  // Eliminate features and velocity: with P = I - A1 (A1^T A1)^-1 A1^T,
  //   D = A2^T P A2, d = A2^T P b, and the constrained gravity solves (D - lambda I) g = d.
  const Eigen::MatrixXd A1 = A.leftCols(cols - 3);
  const Eigen::MatrixXd A2 = A.rightCols(3);
  const Eigen::LLT<Eigen::MatrixXd> A1tA1(A1.transpose() * A1);
  if (A1tA1.info() != Eigen::Success) return false;
  const Eigen::MatrixXd A1tA2 = A1.transpose() * A2;
  const Eigen::VectorXd A1tb = A1.transpose() * b;
  const Eigen::MatrixXd K = A1tA1.solve(A1tA2);
  const Eigen::Matrix3d D = A2.transpose() * A2 - A1tA2.transpose() * K;
  const Eigen::Vector3d d = A2.transpose() * b - K.transpose() * A1tb;

  const Poly p = gravity_polynomial(D, d, G);
  Eigen::Matrix<double, 6, 6> companion = Eigen::Matrix<double, 6, 6>::Zero();
  companion.diagonal(-1).setOnes();
  for (int i = 0; i < 6; ++i)
    companion(i, 5) = -p[static_cast<std::size_t>(i)] / p[6];
  if (Eigen::JacobiSVD<Eigen::Matrix<double, 6, 6>>(companion).rank() != 6) return false;
  const Eigen::EigenSolver<Eigen::Matrix<double, 6, 6>> eigen(companion, false);
  if (eigen.info() != Eigen::Success) return false;

  // Every real root satisfies |g| = G up to rounding; among those that do, the constrained
  // least-squares minimum is the one with the smallest cost g^T D g - 2 d^T g. (Picking by
  // the norm error alone would choose among the roots by rounding noise.)
  auto gravity_for = [&](double lambda) -> Eigen::Vector3d {
    return (D - lambda * Eigen::Matrix3d::Identity()).fullPivLu().solve(d);
  };
  bool found = false;
  double best_lambda = 0.0;
  double best_norm_error = std::numeric_limits<double>::infinity();
  double best_cost = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 6; ++i) {
    const std::complex<double> lambda = eigen.eigenvalues()(i);
    if (lambda.imag() != 0.0) continue;
    const Eigen::Vector3d g = gravity_for(lambda.real());
    if (!g.allFinite()) continue;
    const double norm_error = std::abs(g.norm() - G);
    const double cost = g.dot(D * g) - 2.0 * d.dot(g);
    const bool feasible = norm_error <= 0.001;
    const bool best_feasible = best_norm_error <= 0.001;
    bool better;
    if (feasible && best_feasible) {
      better = cost < best_cost;
    } else if (feasible != best_feasible) {
      better = feasible;
    } else {
      better = norm_error < best_norm_error;
    }
    if (!found || better) {
      found = true;
      best_lambda = lambda.real();
      best_norm_error = norm_error;
      best_cost = cost;
    }
  }
  if (!found) return false;
  const Eigen::Vector3d g_inI0 = gravity_for(best_lambda);
  if (std::abs(g_inI0.norm() - G) > 0.001) return false;
  const Eigen::VectorXd x = A1tA1.solve(A1tb - A1tA2 * g_inI0);
  const Eigen::Vector3d v_I0inI0 = x.tail<3>();

  // ---- Poses and features in the gravity-aligned global frame ---------------------------
  const Eigen::Matrix3d R_GtoI0 = rotation_from_gravity(g_inI0 / g_inI0.norm());
  const Eigen::Vector4d q_GtoI0 = rotation_to_quat(R_GtoI0);
  std::map<double, PoseBlocks> poses;
  for (const auto& entry : camera_times) {
    const double t = entry.first;
    Eigen::Matrix3d R_I0toIt = Eigen::Matrix3d::Identity();
    Eigen::Vector3d alpha = Eigen::Vector3d::Zero();
    Eigen::Vector3d beta = Eigen::Vector3d::Zero();
    double dt = 0.0;
    if (const std::shared_ptr<CpiV1>& cpi = from_start.at(t)) {
      R_I0toIt = cpi->rot_k_to_tau;
      alpha = cpi->alpha;
      beta = cpi->beta;
      dt = cpi->delta_time;
    }
    const Eigen::Vector3d p_ItinI0 = alpha + v_I0inI0 * dt - 0.5 * g_inI0 * dt * dt;
    const Eigen::Vector3d v_ItinI0 = v_I0inI0 - g_inI0 * dt + beta;
    PoseBlocks pose;
    pose.q = to_array<4>(quat_product(rotation_to_quat(R_I0toIt), q_GtoI0));
    pose.p = to_array<3>(Eigen::Vector3d(R_GtoI0.transpose() * p_ItinI0));
    pose.v = to_array<3>(Eigen::Vector3d(R_GtoI0.transpose() * v_ItinI0));
    pose.bg = to_array<3>(options_.gyro_bias_guess);
    pose.ba = to_array<3>(options_.accel_bias_guess);
    poses.emplace(t, pose);
  }
  std::map<std::size_t, std::array<double, 3>> feature_positions;
  {
    int index = 0;
    for (const auto& entry : kept) {
      const Eigen::Vector3d p_FinI0 = x.segment<3>(3 * index);
      feature_positions[entry.first] = to_array<3>(Eigen::Vector3d(R_GtoI0.transpose() * p_FinI0));
      ++index;
    }
  }

  // ---- Batch optimization ----------------------------------------------------------------
  ceres::Problem problem;
  const Eigen::Vector3d gravity(0.0, 0.0, G);
  const PoseBlocks* previous = nullptr;
  for (auto& entry : poses) {
    PoseBlocks& pose = entry.second;
    add_quaternion_block(problem, pose.q.data());
    problem.AddParameterBlock(pose.p.data(), 3);
    problem.AddParameterBlock(pose.v.data(), 3);
    problem.AddParameterBlock(pose.bg.data(), 3);
    problem.AddParameterBlock(pose.ba.data(), 3);
    if (previous == nullptr) {
      // Gauge and bias priors on the first pose: yaw and position are unobservable; the biases
      // are held near their guesses with the configured standard deviations.
      Eigen::VectorXd x_lin(13);
      x_lin << to_vector(pose.q), to_vector(pose.p), to_vector(pose.bg), to_vector(pose.ba);
      Eigen::MatrixXd info = Eigen::MatrixXd::Zero(10, 10);
      info.block(0, 0, 4, 4) = Eigen::Matrix4d::Identity() / std::pow(1e-5, 2);
      info.block(4, 4, 3, 3) =
          Eigen::Matrix3d::Identity() / std::pow(options_.gyro_bias_prior_sigma, 2);
      info.block(7, 7, 3, 3) =
          Eigen::Matrix3d::Identity() / std::pow(options_.accel_bias_prior_sigma, 2);
      auto* prior = new Factor_GenericPrior(x_lin, {"quat_yaw", "vec3", "vec3", "vec3"}, info,
                                            Eigen::VectorXd::Zero(10));
      problem.AddResidualBlock(prior, nullptr,
                               {pose.q.data(), pose.p.data(), pose.bg.data(), pose.ba.data()});
    } else {
      const CpiV1& cpi = *from_previous.at(entry.first);
      auto* factor = new Factor_ImuCPIv1(cpi.delta_time, gravity, cpi.alpha, cpi.beta,
                                         cpi.quat_k_to_tau, cpi.accel_bias_lin, cpi.gyro_bias_lin,
                                         cpi.dq_dbw, cpi.dbeta_dbw, cpi.dalpha_dbw, cpi.dbeta_dba,
                                         cpi.dalpha_dba, cpi.measurement_covariance);
      auto* prev = const_cast<PoseBlocks*>(previous);
      problem.AddResidualBlock(
          factor, nullptr,
          {prev->q.data(), prev->bg.data(), prev->v.data(), prev->ba.data(), prev->p.data(),
           pose.q.data(), pose.bg.data(), pose.v.data(), pose.ba.data(), pose.p.data()});
    }
    previous = &pose;
  }

  std::map<std::int32_t, CameraBlocks> cameras;
  auto camera_blocks = [&](std::int32_t cam) -> CameraBlocks& {
    auto it = cameras.find(cam);
    if (it != cameras.end()) return it->second;
    const std::size_t id = static_cast<std::size_t>(cam);
    const Eigen::VectorXd& extrinsics = options_.camera_extrinsics.at(id);
    CameraBlocks blocks;
    blocks.q_ItoC = to_array<4>(Eigen::Vector4d(extrinsics.head<4>()));
    blocks.p_IinC = to_array<3>(Eigen::Vector3d(extrinsics.tail<3>()));
    blocks.intrinsics =
        to_array<8>(Eigen::Matrix<double, 8, 1>(options_.camera_models.at(id)->calibration()));
    CameraBlocks& c = cameras.emplace(cam, blocks).first->second;
    add_quaternion_block(problem, c.q_ItoC.data());
    problem.AddParameterBlock(c.p_IinC.data(), 3);
    {
      Eigen::VectorXd x_lin(7);
      x_lin << to_vector(c.q_ItoC), to_vector(c.p_IinC);
      Eigen::MatrixXd info = Eigen::MatrixXd::Zero(6, 6);
      info.block(0, 0, 3, 3) = 1e6 * Eigen::Matrix3d::Identity();
      info.block(3, 3, 3, 3) = 1e4 * Eigen::Matrix3d::Identity();
      auto* prior =
          new Factor_GenericPrior(x_lin, {"quat", "vec3"}, info, Eigen::VectorXd::Zero(6));
      problem.AddResidualBlock(prior, nullptr, {c.q_ItoC.data(), c.p_IinC.data()});
    }
    problem.SetParameterBlockConstant(c.q_ItoC.data());
    problem.SetParameterBlockConstant(c.p_IinC.data());
    problem.AddParameterBlock(c.intrinsics.data(), 8);
    {
      Eigen::VectorXd x_lin = to_vector(c.intrinsics);
      Eigen::MatrixXd info = Eigen::MatrixXd::Zero(8, 8);
      info.block(0, 0, 4, 4) = Eigen::Matrix4d::Identity();
      info.block(4, 4, 4, 4) = 40000.0 * Eigen::Matrix4d::Identity();
      auto* prior = new Factor_GenericPrior(x_lin, {"vec8"}, info, Eigen::VectorXd::Zero(8));
      problem.AddResidualBlock(prior, nullptr, c.intrinsics.data());
    }
    problem.SetParameterBlockConstant(c.intrinsics.data());
    return c;
  };

  for (const auto& entry : kept) {
    std::array<double, 3>& p_FinG = feature_positions.at(entry.first);
    problem.AddParameterBlock(p_FinG.data(), 3);
    const Feature& feature = features.at(entry.first);
    std::vector<std::int32_t> feature_cams;
    for (const auto& camera : feature.measurement_times)
      feature_cams.push_back(camera.first);
    std::sort(feature_cams.begin(), feature_cams.end());
    for (std::int32_t cam : feature_cams) {
      const std::vector<double>& times = feature.measurement_times.at(cam);
      for (std::size_t k = 0; k < times.size(); ++k) {
        const auto pose_it = poses.find(times[k]);
        if (pose_it == poses.end()) continue;
        const std::size_t id = static_cast<std::size_t>(cam);
        if (options_.camera_models.count(id) == 0 || options_.camera_extrinsics.count(id) == 0 ||
            !options_.camera_models.at(id) || !options_.camera_models.at(id)->calibrated() ||
            options_.camera_extrinsics.at(id).size() != 7) {
          continue;  // a camera without calibration cannot be used
        }
        CameraBlocks& c = camera_blocks(cam);
        const bool fisheye =
            dynamic_cast<const CamEqui*>(options_.camera_models.at(id).get()) != nullptr;
        const Eigen::Vector2f& raw = feature.measurements_raw.at(cam)[k];
        auto* factor =
            new Factor_ImageReprojCalib(raw.cast<double>(), options_.pixel_sigma, fisheye);
        PoseBlocks& pose = pose_it->second;
        problem.AddResidualBlock(factor, new ceres::CauchyLoss(1.0),
                                 {pose.q.data(), pose.p.data(), p_FinG.data(), c.q_ItoC.data(),
                                  c.p_IinC.data(), c.intrinsics.data()});
      }
    }
  }
  const std::size_t camera_count = cameras.size();

  ceres::Solver::Options solver_options;
  solver_options.linear_solver_type = ceres::DENSE_SCHUR;
  solver_options.trust_region_strategy_type = ceres::DOGLEG;
  solver_options.num_threads = std::max(1, options_.solver_threads);
  solver_options.max_solver_time_in_seconds = options_.solver_max_seconds;
  solver_options.max_num_iterations = std::max(0, options_.solver_max_iterations);
  solver_options.function_tolerance = 1e-5;
  solver_options.gradient_tolerance = 1e-9;
  solver_options.logging_type = ceres::SILENT;
  ceres::Solver::Summary summary;
  ceres::Solve(solver_options, &problem, &summary);

  timestamp = newest;
  if (options_.solver_max_iterations != 0 && summary.termination_type != ceres::CONVERGENCE) {
    return false;
  }

  // ---- Outputs ----------------------------------------------------------------------------
  auto pose_vector16 = [](const PoseBlocks& pose) {
    Eigen::Matrix<double, 16, 1> x;
    x << to_vector(pose.q), to_vector(pose.p), to_vector(pose.v), to_vector(pose.bg),
        to_vector(pose.ba);
    return x;
  };
  PoseBlocks& newest_pose = poses.at(newest);
  if (!imu) imu = std::make_shared<IMU>();
  Eigen::Matrix<double, 16, 1> imu_state = pose_vector16(newest_pose);
  imu->set_estimate(imu_state);
  imu->set_first_estimate(imu_state);
  for (const auto& entry : poses) {
    Eigen::Matrix<double, 7, 1> pose;
    pose << to_vector(entry.second.q), to_vector(entry.second.p);
    auto it = clones.find(entry.first);
    if (it == clones.end() || !it->second) {
      auto clone = std::make_shared<PoseJPL>();
      clone->set_estimate(pose);
      clone->set_first_estimate(pose);
      clones[entry.first] = clone;
    } else {
      it->second->set_estimate(pose);
      it->second->set_first_estimate(pose);
    }
  }
  for (const auto& entry : feature_positions) {
    const Eigen::Vector3d p_FinG = to_vector(entry.second);
    auto it = landmarks.find(entry.first);
    std::shared_ptr<Landmark> landmark;
    if (it == landmarks.end() || !it->second) {
      landmark = std::make_shared<Landmark>(entry.first, FeatureRepresentation::GlobalXyz);
      landmarks[entry.first] = landmark;
    } else {
      landmark = it->second;
    }
    landmark->feature_id = entry.first;
    landmark->representation = FeatureRepresentation::GlobalXyz;
    landmark->set_from_xyz(p_FinG, false);
    landmark->set_from_xyz(p_FinG, true);
  }

  // ---- Covariance of the newest IMU state --------------------------------------------------
  ceres::Covariance::Options covariance_options;
  covariance_options.min_reciprocal_condition_number = options_.covariance_min_reciprocal_condition;
  covariance_options.null_space_rank = static_cast<int>(14 * camera_count);
  covariance_options.num_threads = std::max(1, options_.solver_threads);
  ceres::Covariance problem_cov(covariance_options);
  const std::size_t state_index = 0;
  const std::vector<double*> ceres_vars_ori{newest_pose.q.data()};
  const std::vector<double*> ceres_vars_pos{newest_pose.p.data()};
  const std::vector<double*> ceres_vars_vel{newest_pose.v.data()};
  const std::vector<double*> ceres_vars_bias_g{newest_pose.bg.data()};
  const std::vector<double*> ceres_vars_bias_a{newest_pose.ba.data()};
  std::vector<std::pair<const double*, const double*>> covariance_blocks{
      {ceres_vars_ori[state_index], ceres_vars_ori[state_index]},
      {ceres_vars_pos[state_index], ceres_vars_pos[state_index]},
      {ceres_vars_vel[state_index], ceres_vars_vel[state_index]},
      {ceres_vars_bias_g[state_index], ceres_vars_bias_g[state_index]},
      {ceres_vars_bias_a[state_index], ceres_vars_bias_a[state_index]},
      {ceres_vars_ori[state_index], ceres_vars_pos[state_index]},
      {ceres_vars_ori[state_index], ceres_vars_vel[state_index]},
      {ceres_vars_ori[state_index], ceres_vars_bias_g[state_index]},
      {ceres_vars_ori[state_index], ceres_vars_bias_a[state_index]},
      {ceres_vars_pos[state_index], ceres_vars_vel[state_index]},
      {ceres_vars_pos[state_index], ceres_vars_bias_g[state_index]},
      {ceres_vars_pos[state_index], ceres_vars_bias_a[state_index]},
      {ceres_vars_vel[state_index], ceres_vars_bias_g[state_index]},
      {ceres_vars_vel[state_index], ceres_vars_bias_a[state_index]},
      {ceres_vars_bias_g[state_index], ceres_vars_bias_a[state_index]},
  };
  if (!problem_cov.Compute(covariance_blocks, &problem)) return false;

  order.clear();
  order.push_back(imu);
  covariance = Eigen::MatrixXd::Zero(imu->error_dim(), imu->error_dim());
  Eigen::Matrix<double, 3, 3, Eigen::RowMajor> covtmp = Eigen::Matrix<double, 3, 3>::Zero();
  auto place = [&](int row, int col) {
    covariance.block<3, 3>(row, col) = covtmp;
    if (row != col) covariance.block<3, 3>(col, row) = covtmp.transpose();
  };
  // A block read can only fail for a block that was not requested above: a broken invariant.
  // clang-format off
  CHECK(problem_cov.GetCovarianceBlockInTangentSpace(
      ceres_vars_ori[state_index], ceres_vars_ori[state_index], covtmp.data()));
  place(0, 0);
  CHECK(problem_cov.GetCovarianceBlockInTangentSpace(
      ceres_vars_pos[state_index], ceres_vars_pos[state_index], covtmp.data()));
  place(3, 3);
  CHECK(problem_cov.GetCovarianceBlockInTangentSpace(
      ceres_vars_vel[state_index], ceres_vars_vel[state_index], covtmp.data()));
  place(6, 6);
  CHECK(problem_cov.GetCovarianceBlockInTangentSpace(
      ceres_vars_bias_g[state_index], ceres_vars_bias_g[state_index], covtmp.data()));
  place(9, 9);
  CHECK(problem_cov.GetCovarianceBlockInTangentSpace(
      ceres_vars_bias_a[state_index], ceres_vars_bias_a[state_index], covtmp.data()));
  place(12, 12);
  CHECK(problem_cov.GetCovarianceBlockInTangentSpace(
      ceres_vars_ori[state_index], ceres_vars_pos[state_index], covtmp.data()));
  place(0, 3);
  CHECK(problem_cov.GetCovarianceBlockInTangentSpace(
      ceres_vars_ori[state_index], ceres_vars_vel[state_index], covtmp.data()));
  place(0, 6);
  CHECK(problem_cov.GetCovarianceBlockInTangentSpace(
      ceres_vars_ori[state_index], ceres_vars_bias_g[state_index], covtmp.data()));
  place(0, 9);
  CHECK(problem_cov.GetCovarianceBlockInTangentSpace(
      ceres_vars_ori[state_index], ceres_vars_bias_a[state_index], covtmp.data()));
  place(0, 12);
  CHECK(problem_cov.GetCovarianceBlockInTangentSpace(
      ceres_vars_pos[state_index], ceres_vars_vel[state_index], covtmp.data()));
  place(3, 6);
  CHECK(problem_cov.GetCovarianceBlockInTangentSpace(
      ceres_vars_pos[state_index], ceres_vars_bias_g[state_index], covtmp.data()));
  place(3, 9);
  CHECK(problem_cov.GetCovarianceBlockInTangentSpace(
      ceres_vars_pos[state_index], ceres_vars_bias_a[state_index], covtmp.data()));
  place(3, 12);
  CHECK(problem_cov.GetCovarianceBlockInTangentSpace(
      ceres_vars_vel[state_index], ceres_vars_bias_g[state_index], covtmp.data()));
  place(6, 9);
  CHECK(problem_cov.GetCovarianceBlockInTangentSpace(
      ceres_vars_vel[state_index], ceres_vars_bias_a[state_index], covtmp.data()));
  place(6, 12);
  CHECK(problem_cov.GetCovarianceBlockInTangentSpace(
      ceres_vars_bias_g[state_index], ceres_vars_bias_a[state_index], covtmp.data()));
  place(9, 12);
  // clang-format on

  // The batch problem is small and its linearisation optimistic: inflate all but position.
  covariance.block<3, 3>(0, 0) *= options_.inflate_orientation;
  covariance.block<3, 3>(6, 6) *= options_.inflate_velocity;
  covariance.block<3, 3>(9, 9) *= options_.inflate_gyro_bias;
  covariance.block<3, 3>(12, 12) *= options_.inflate_accel_bias;
  covariance = (0.5 * (covariance + covariance.transpose())).eval();

  // The filter starts at the origin with the optimized orientation, velocity and biases.
  imu_state.segment<3>(4).setZero();
  imu->set_estimate(imu_state);
  imu->set_first_estimate(imu_state);
  return true;
}

}  // namespace zorvex_vio
