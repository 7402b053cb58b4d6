#include "zorvex_vio/init/dynamic_initializer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include <ceres/ceres.h>
#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Eigen/LU>
#include <Eigen/SVD>

#include "factor_generic_prior.hpp"
#include "factor_image_reproj_calib.hpp"
#include "factor_imu_cpi_v1.hpp"
#include "state_jpl_quat_local.hpp"
#include "zorvex_vio/base/check.hpp"
#include "zorvex_vio/feat/cam_base.hpp"
#include "zorvex_vio/feat/cam_equi.hpp"
#include "zorvex_vio/feat/feature.hpp"
#include "zorvex_vio/feat/feature_database.hpp"
#include "zorvex_vio/init/cpi_v1.hpp"
#include "zorvex_vio/init/static_initializer.hpp"
#include "zorvex_vio/propagation/propagator.hpp"
#include "zorvex_vio/state/imu.hpp"
#include "zorvex_vio/state/landmark.hpp"
#include "zorvex_vio/state/pose_jpl.hpp"
#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {
namespace {

/// One accepted observation of a feature: camera and index into its measurement lists.
struct Observation {
  std::int32_t camera;
  // The same index is used for the times, normalized and raw lists of that camera, so those lists
  // must stay parallel.
  std::size_t index;
  // Kept as the exact double from the database, because it later serves as a map key for the
  // preintegrations.
  double time;
};

/// Polynomial in lambda, coefficient k of lambda^k.
using Poly = std::vector<double>;

// Convolution of the coefficient lists: {1, 2} times {3, 4} gives {3, 10, 8}. Both inputs need at
// least one coefficient, since the result size is the sum of the sizes minus one.
Poly poly_mul(const Poly& a, const Poly& b) {
  Poly r(a.size() + b.size() - 1, 0.0);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j)
      r[i + j] += a[i] * b[j];
  return r;
}

// The shorter operand counts as padded with zero coefficients, so degrees may differ. A scale_b of
// -1 turns the sum into a difference, and a component of d weights one term of a matrix-vector
// product.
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
  // An off-diagonal entry is stored as a linear polynomial with slope 0, so every minor has three
  // coefficients and the sizes do not depend on the values in D.
  Poly M[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      M[i][j] = Poly{D(i, j), i == j ? -1.0 : 0.0};
  auto cofactor = [&](int i, int j) {
    // Cofactor C_ij of M (sign included), from the 2x2 minor without row i and column j.
    int r[2], c[2];
    // Collects the two remaining row indices; for i = 1 these are 0 and 2.
    for (int k = 0, n = 0; k < 3; ++k)
      if (k != i) r[n++] = k;
    for (int k = 0, n = 0; k < 3; ++k)
      if (k != j) c[n++] = k;
    Poly minor = poly_add(poly_mul(M[r[0]][c[0]], M[r[1]][c[1]]),
                          poly_mul(M[r[0]][c[1]], M[r[1]][c[0]]), -1.0);
    // The checkerboard sign is applied here, so callers add cofactors without alternating signs
    // themselves. Entry (0, 1) is negated, entry (1, 1) is not.
    if ((i + j) % 2 == 1)
      for (double& v : minor)
        v = -v;
    return minor;
  };
  Poly det{0.0};
  // Laplace expansion along the first row. The result is a cubic whose leading coefficient is -1,
  // the product of the three diagonal slopes.
  for (int j = 0; j < 3; ++j)
    det = poly_add(det, poly_mul(M[0][j], cofactor(0, j)));
  // adj(M) = C^T: (adj M d)_i = sum_j C_ji d_j.
  Poly norm2{0.0};
  // Each component of adj(M) d is a quadratic, so the squared norm has degree 4 and cannot reach
  // the two highest coefficients of det^2.
  for (int i = 0; i < 3; ++i) {
    Poly v{0.0};
    for (int j = 0; j < 3; ++j)
      v = poly_add(v, cofactor(j, i), d(j));
    norm2 = poly_add(norm2, poly_mul(v, v));
  }
  Poly p = poly_add(poly_mul(det, det), norm2, -1.0 / (G * G));
  // The caller indexes coefficients 0 to 6 directly, so the length is pinned to seven. The last
  // one is 1, the square of the cubic's leading -1.
  p.resize(7, 0.0);
  return p;
}

/// Parameter blocks of one pose for the batch problem.
struct PoseBlocks {
  // Ceres keeps raw pointers to these arrays, so a PoseBlocks must not be moved or copied
  // elsewhere once its blocks are registered.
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
  // Passed to the problem as one block of eight, in the order that the camera model's
  // calibration() delivers.
  std::array<double, 8> intrinsics;
};

// Callers give N explicitly and wrap expressions in a concrete vector, because template deduction
// does not see through Eigen expression types.
template <int N>
std::array<double, N> to_array(const Eigen::Matrix<double, N, 1>& v) {
  std::array<double, N> a;
  for (int i = 0; i < N; ++i)
    a[static_cast<std::size_t>(i)] = v(i);
  return a;
}

// The map is only a temporary view; returning by value copies the numbers, so the result stays
// valid when the optimizer later changes the array.
template <std::size_t N>
Eigen::Matrix<double, static_cast<int>(N), 1> to_vector(const std::array<double, N>& a) {
  return Eigen::Map<const Eigen::Matrix<double, static_cast<int>(N), 1>>(a.data());
}

/// A quaternion block with the left-multiplicative update (a manifold or a local
/// parameterization, whichever the Ceres version offers; the problem owns it).
void add_quaternion_block(ceres::Problem& problem, double* q) {
  // Four stored numbers with a three-dimensional update, which is why the covariance of this block
  // is later read as 3x3 in tangent space.
  problem.AddParameterBlock(q, 4, new State_JPLQuatLocal());
}

// ---- Thresholds -------------------------------------------------------------------------------

/// Share of `max_feature_count` that must be tracked in the window: with fewer, the tracker has
/// just started or lost the scene, and waiting for it gives a better-conditioned problem.
constexpr double kMinTrackedFeatureShare = 0.75;
/// Distinct camera times a feature needs per second of window (rounded down), and at least
/// kMinFeatureTimes: a feature seen at one time only fixes a point relative to that one pose.
constexpr double kFeatureTimesPerWindowSecond = 1.0;  // 1/s
constexpr std::size_t kMinFeatureTimes = 2;
/// Features the linear system needs: below this the velocity and gravity are barely determined.
constexpr std::size_t kMinFeatures = 8;
/// Integrated rotation is compared with `dynamic_min_rotation_deg` in degrees.
constexpr double kDegreesPerRadian = 57.29577951308232;
/// Largest difference (s) between an interval of camera times and the span of IMU readings
/// integrated for it: a larger one means a gap in the IMU data.
constexpr double kMaxImuCoverageError = 0.01;
/// Largest difference (m/s^2) between the linear solution's gravity and `gravity_magnitude`:
/// every exact root meets it up to rounding, so a miss means an ill-conditioned solve.
constexpr double kGravityNormTolerance = 0.001;
/// Standard deviation (rad for yaw, m for position) of the first pose's gauge prior: yaw and
/// position are unobservable, the prior pins them where the linear stage put them.
constexpr double kGaugeSigma = 1e-5;
/// Information of the calibration priors (1 / sigma^2): rotation 1 mrad, position 1 cm,
/// focal lengths and centre 1 px, distortion 0.005. The calibration blocks are held constant,
/// so these only keep the problem's structure complete.
constexpr double kExtrinsicRotationInformation = 1e6;  // 1/rad^2
constexpr double kExtrinsicPositionInformation = 1e4;  // 1/m^2
constexpr double kProjectionInformation = 1.0;         // 1/px^2
constexpr double kDistortionInformation = 40000.0;     // dimensionless
/// Scale of the reprojection terms' Cauchy loss, in whitened units (`pixel_sigma`s): residuals
/// beyond it (mismatched tracks) are down-weighted.
constexpr double kReprojectionLossScale = 1.0;
/// Relative stopping tolerances of the batch solver: cost change and gradient.
constexpr double kSolverFunctionTolerance = 1e-5;
constexpr double kSolverGradientTolerance = 1e-9;
/// Tangent dimensions of one camera's calibration (rotation 3, position 3, intrinsics 8): the
/// rank the covariance recovery is told to discount per camera (read by Ceres's dense SVD
/// algorithm only).
constexpr int kCameraCalibrationDimensions = 14;
/// Size of a camera's extrinsics in the options: q_ItoC (4), then p_IinC (3).
constexpr Eigen::Index kExtrinsicsSize = 7;
/// Error dimensions of the IMU state (dtheta, dp, dv, db_g, db_a).
constexpr int kImuErrorDimensions = 15;

/// A failure detail in printf notation.
__attribute__((format(printf, 1, 2))) std::string detail(const char* pattern, ...) {
  std::va_list arguments;
  va_start(arguments, pattern);
  std::va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, pattern, copy);
  va_end(copy);
  std::string text(static_cast<std::size_t>(std::max(0, length)), '\0');
  std::vsnprintf(&text[0], text.size() + 1, pattern, arguments);
  va_end(arguments);
  return text;
}

// ---- Stages ------------------------------------------------------------------------------------

/// The selected camera times and the observations of the features that use them.
struct Selection {
  /// Selected camera times (camera clock), newest included.
  std::set<double> times;
  /// Oldest time of an accepted observation; infinite when no feature was kept.
  double t0 = std::numeric_limits<double>::infinity();
  /// Feature id -> accepted observations, in camera then time order.
  std::map<std::size_t, std::vector<Observation>> observations;
  /// Cameras with an accepted observation.
  std::set<std::int32_t> cameras;
  /// Rows of the linear system: two per accepted observation.
  std::size_t measurement_rows = 0;
};

/// Preintegrated IMU from the first selected time t0 and from the previous selected time, by
/// selected time (null at t0).
struct Preintegration {
  std::map<double, std::shared_ptr<CpiV1>> from_start;
  std::map<double, std::shared_ptr<CpiV1>> from_previous;
};

/// The linear stage's solution in the first IMU frame I0.
struct LinearSolution {
  Eigen::Vector3d g_inI0;
  Eigen::Vector3d v_I0inI0;
  /// Feature positions in I0 (three per kept feature, in id order), then v_I0inI0.
  Eigen::VectorXd x;
};

/// The batch problem's variables; the problem points into them, so they stay where they are.
struct BatchVariables {
  std::map<double, PoseBlocks> poses;
  std::map<std::size_t, std::array<double, 3>> features;  // p_FinG by feature id
  std::map<std::int32_t, CameraBlocks> cameras;
};

/// Whether the options hold a calibrated model and extrinsics for `camera`.
bool has_calibration(const InertialInitializerOptions& options, std::int32_t camera) {
  const std::size_t id = static_cast<std::size_t>(camera);
  const auto model = options.camera_models.find(id);
  const auto extrinsics = options.camera_extrinsics.find(id);
  return model != options.camera_models.end() && model->second && model->second->calibrated() &&
         extrinsics != options.camera_extrinsics.end() &&
         extrinsics->second.size() == kExtrinsicsSize;
}

/// The bias prior needs a positive, finite weight.
Status check_bias_priors(const InertialInitializerOptions& options) {
  const std::pair<const char*, double> sigmas[] = {
      {"gyro_bias_prior_sigma", options.gyro_bias_prior_sigma},
      {"accel_bias_prior_sigma", options.accel_bias_prior_sigma}};
  for (const auto& sigma : sigmas) {
    if (!std::isfinite(sigma.second) || !(sigma.second > 0.0)) {
      return Status::Error(
          StatusCode::kInvalidInput,
          detail("%s must be positive and finite, got %g", sigma.first, sigma.second));
    }
  }
  return Status::Ok();
}

/// Newest measurement time in the database (camera clock), -1 when it holds none.
double newest_feature_time(FeatureDatabase& database) {
  double newest = -1.0;
  for (const auto& entry : database.get_internal_data()) {
    for (const auto& camera : entry.second->measurement_times)
      for (double t : camera.second)
        newest = std::max(newest, t);
  }
  return newest;
}

/// Erases the measurements and IMU samples before the window [newest - window_length, newest]
/// and checks that the window is full: enough tracked features and IMU samples from before its
/// start on.
Status trim_to_window(const InertialInitializerOptions& options, double newest,
                      FeatureDatabase& database, std::vector<ImuData>& history) {
  const double oldest = newest - options.window_length;
  if (newest < 0.0) return Status::Error(StatusCode::kNotReady, "no feature measurements");
  if (oldest < 0.0) {
    return Status::Error(StatusCode::kNotReady,
                         detail("newest feature time %.3f s is less than a window (%.3f s) "
                                "after the clock's start",
                                newest, options.window_length));
  }
  database.cleanup_measurements(oldest);

  if (history.empty()) return Status::Error(StatusCode::kNotReady, "no IMU samples");
  const double window_start = oldest + options.camera_imu_time_offset;  // IMU clock
  const double first_sample = history.front().timestamp;
  auto first_kept = history.begin();
  while (first_kept != history.end() && first_kept->timestamp < window_start)
    ++first_kept;
  const bool trimmed = first_kept != history.begin();
  history.erase(history.begin(), first_kept);

  const double tracked = static_cast<double>(database.size());
  const double wanted = kMinTrackedFeatureShare * static_cast<double>(options.max_feature_count);
  if (tracked < wanted) {
    return Status::Error(StatusCode::kNotReady,
                         detail("%zu features tracked in the window, need %.1f (%.0f %% of "
                                "max_feature_count %zu)",
                                database.size(), wanted, 100.0 * kMinTrackedFeatureShare,
                                options.max_feature_count));
  }
  if (history.size() < 2) {
    return Status::Error(StatusCode::kNotReady,
                         detail("%zu IMU samples in the window, need 2", history.size()));
  }
  if (!trimmed) {
    return Status::Error(StatusCode::kNotReady,
                         detail("IMU samples start at %.3f s, after the window start %.3f s "
                                "(IMU clock)",
                                first_sample, window_start));
  }
  return Status::Ok();
}

/// Private copies of the database's features (by id, for a deterministic order), so that an
/// attempt never changes the database.
std::map<std::size_t, Feature> copy_features(FeatureDatabase& database) {
  std::map<std::size_t, Feature> features;
  for (const auto& entry : database.get_internal_data()) {
    Feature copy = *entry.second;
    copy.anchor_camera = -1;
    features.emplace(entry.first, std::move(copy));
  }
  return features;
}

/// Picks camera times about window / (dynamic_pose_count + 1) apart, the newest included: an
/// observation is accepted when it falls on a time already selected or at least that spacing
/// away from every selected time and from the feature's accepted observations. A feature is
/// kept when its accepted observations span enough distinct times, and then its times join the
/// selection.
Selection select_frames_and_features(const InertialInitializerOptions& options, double newest,
                                     const std::map<std::size_t, Feature>& features) {
  const double window = options.window_length;
  const double spacing = window / (static_cast<double>(options.dynamic_pose_count) + 1.0);
  const std::size_t min_times =
      static_cast<std::size_t>(std::max(0.0, window * kFeatureTimesPerWindowSecond));
  Selection selection;
  selection.times.insert(newest);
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
        for (double selected : selection.times)
          d = std::min(d, std::abs(t - selected));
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
    if (seen_at.size() < min_times || seen_at.size() < kMinFeatureTimes) continue;
    for (const Observation& obs : accepted) {
      selection.times.insert(obs.time);
      selection.t0 = std::min(selection.t0, obs.time);
    }
    selection.measurement_rows += 2 * accepted.size();
    selection.cameras.insert(feature_cameras.begin(), feature_cameras.end());
    selection.observations.emplace(entry.first, std::move(accepted));
  }
  return selection;
}

/// Enough camera times and features, calibration for every camera used, and more measurement
/// rows than unknowns (three per feature, velocity and gravity).
Status check_selection(const InertialInitializerOptions& options, const Selection& selection) {
  const std::size_t wanted_times =
      static_cast<std::size_t>(std::max(0, options.dynamic_pose_count));
  const std::size_t feature_count = selection.observations.size();
  if (selection.times.size() < wanted_times || feature_count < kMinFeatures) {
    return Status::Error(StatusCode::kNotReady,
                         detail("%zu camera times (need %zu) and %zu features seen at two or "
                                "more of them (need %zu)",
                                selection.times.size(), wanted_times, feature_count, kMinFeatures));
  }
  for (std::int32_t cam : selection.cameras) {
    if (!has_calibration(options, cam)) {
      return Status::Error(StatusCode::kInvalidInput,
                           detail("camera %d is seen in the window but has no calibrated model "
                                  "and extrinsics (q_ItoC, p_IinC) in the options",
                                  static_cast<int>(cam)));
    }
  }
  const std::size_t unknowns = 3 * feature_count + 6;
  if (selection.measurement_rows < unknowns) {
    return Status::Error(StatusCode::kRefused, detail("%zu measurement rows for %zu unknowns",
                                                      selection.measurement_rows, unknowns));
  }
  return Status::Ok();
}

/// Enough rotation over the selected span for the gravity direction and the gyroscope bias to
/// be separable from the motion.
Status check_rotation(const InertialInitializerOptions& options, const Selection& selection,
                      double newest, const std::vector<ImuData>& history) {
  const double offset = options.camera_imu_time_offset;
  const std::vector<ImuData> readings =
      Propagator::select_imu_window(history, selection.t0 + offset, newest + offset);
  double rotation = 0.0;
  for (std::size_t k = 0; k + 1 < readings.size(); ++k) {
    const Eigen::Vector3d w =
        0.5 * (readings[k].gyro + readings[k + 1].gyro) - options.gyro_bias_guess;
    rotation += w.norm() * (readings[k + 1].timestamp - readings[k].timestamp);
  }
  const double rotation_deg = rotation * kDegreesPerRadian;
  if (rotation_deg < options.dynamic_min_rotation_deg) {
    return Status::Error(
        StatusCode::kRefused,
        detail("the gyroscope integrates %.2f deg over %.3f s, need %.2f deg", rotation_deg,
               newest - selection.t0, options.dynamic_min_rotation_deg));
  }
  return Status::Ok();
}

/// A preintegrator from the bias guesses, with the configured noise.
std::shared_ptr<CpiV1> new_preintegrator(const InertialInitializerOptions& options) {
  auto cpi = std::make_shared<CpiV1>(options.gyro_noise, options.gyro_bias_walk,
                                     options.accel_noise, options.accel_bias_walk);
  cpi->gyro_bias_lin = options.gyro_bias_guess;
  cpi->accel_bias_lin = options.accel_bias_guess;
  cpi->average_samples = true;
  return cpi;
}

/// Preintegrates from t0 and between consecutive selected times. The from-start preintegration
/// of a time is the previous time's continued over the interval just integrated for the
/// from-previous one, so the window is integrated twice in all instead of once per selected
/// time. (The intermediate selected times become breakpoints with interpolated readings, which
/// changes nothing beyond rounding.)
Status preintegrate(const InertialInitializerOptions& options, const Selection& selection,
                    const std::vector<ImuData>& history, Preintegration& out) {
  const double offset = options.camera_imu_time_offset;
  const double t0 = selection.t0;
  std::shared_ptr<CpiV1> running;  // t0 -> the latest selected time
  double previous = -1.0;
  for (double t : selection.times) {
    if (t < t0) continue;  // cannot happen: every selected time but newest comes from a feature
    if (t == t0) {
      out.from_start[t] = nullptr;
      out.from_previous[t] = nullptr;
      running = new_preintegrator(options);
    } else {
      // Readings of [previous, t] in IMU time, with interpolated readings at both ends.
      const std::vector<ImuData> readings =
          Propagator::select_imu_window(history, previous + offset, t + offset);
      if (readings.size() < 2) {
        return Status::Error(
            StatusCode::kRefused,
            detail("no IMU readings between the camera times %.3f s and %.3f s", previous, t));
      }
      const double covered = readings.back().timestamp - readings.front().timestamp;
      if (std::abs(covered - (t - previous)) > kMaxImuCoverageError) {
        return Status::Error(StatusCode::kRefused,
                             detail("IMU readings cover %.4f s of the %.4f s between the camera "
                                    "times %.3f s and %.3f s",
                                    covered, t - previous, previous, t));
      }
      std::shared_ptr<CpiV1> step = new_preintegrator(options);
      for (std::size_t k = 0; k + 1 < readings.size(); ++k) {
        for (CpiV1* cpi : {step.get(), running.get()}) {
          cpi->feed_IMU(readings[k].timestamp, readings[k + 1].timestamp, readings[k].gyro,
                        readings[k].accel, readings[k + 1].gyro, readings[k + 1].accel);
        }
      }
      if (std::abs(running->delta_time - (t - t0)) > kMaxImuCoverageError) {
        return Status::Error(StatusCode::kRefused,
                             detail("IMU readings cover %.4f s of the %.4f s from %.3f s to "
                                    "%.3f s",
                                    running->delta_time, t - t0, t0, t));
      }
      out.from_previous[t] = step;
      out.from_start[t] = std::make_shared<CpiV1>(*running);
    }
    previous = t;
  }
  return Status::Ok();
}

/// The linear system A [p_FinI0 for every feature; v_I0inI0; g_inI0] = b of the selected
/// observations. Each observation (u, v) of feature f in camera c at time t says that
///   H p_FinC = 0,  H = [1 0 -u; 0 1 -v],
///   p_FinC = R_ItoC R_I0toIt (p_FinI0 - p_ItinI0) + p_IinC,
///   p_ItinI0 = v_I0 dt - 1/2 g_I0 dt^2 + alpha.
void build_linear_system(const InertialInitializerOptions& options, const Selection& selection,
                         const std::map<std::size_t, Feature>& features,
                         const Preintegration& preintegration, Eigen::MatrixXd& A,
                         Eigen::VectorXd& b) {
  const int cols = static_cast<int>(3 * selection.observations.size() + 6);
  A = Eigen::MatrixXd::Zero(static_cast<int>(selection.measurement_rows), cols);
  b = Eigen::VectorXd::Zero(static_cast<int>(selection.measurement_rows));
  int row = 0;
  int index = 0;
  for (const auto& entry : selection.observations) {
    const Feature& feature = features.at(entry.first);
    for (const Observation& obs : entry.second) {
      const Eigen::VectorXd& extrinsics =
          options.camera_extrinsics.at(static_cast<std::size_t>(obs.camera));
      const Eigen::Matrix3d R_ItoC = quat_to_rotation(extrinsics.head<4>());
      const Eigen::Vector3d p_IinC = extrinsics.tail<3>();
      Eigen::Matrix3d R_I0toIt = Eigen::Matrix3d::Identity();
      Eigen::Vector3d alpha = Eigen::Vector3d::Zero();
      double dt = 0.0;
      if (const std::shared_ptr<CpiV1>& cpi = preintegration.from_start.at(obs.time)) {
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

/// Whether the SVD of the companion matrix finds all six singular values above its rank
/// threshold.
bool has_full_rank(const Eigen::Matrix<double, 6, 6>& companion) {
  const Eigen::JacobiSVD<Eigen::Matrix<double, 6, 6>> svd(companion);
  // The SVD refuses non-finite input without computing singular values; rank() would read them.
  return svd.info() == Eigen::Success && svd.rank() == 6;
}

/// Solves min |A2 g - b'|^2 subject to |g| = G from the reduced normal equations
/// D = A2^T P A2, d = A2^T P b: the multiplier lambda is a real root of the sixth-order
/// polynomial of `gravity_polynomial`, found as an eigenvalue of its companion matrix, and
/// g = (D - lambda I)^-1 d.
Status solve_constrained_gravity(const Eigen::Matrix3d& D, const Eigen::Vector3d& d, double G,
                                 Eigen::Vector3d& g_out) {
  const Poly p = gravity_polynomial(D, d, G);
  Eigen::Matrix<double, 6, 6> companion = Eigen::Matrix<double, 6, 6>::Zero();
  companion.diagonal(-1).setOnes();
  for (int i = 0; i < 6; ++i)
    companion(i, 5) = -p[static_cast<std::size_t>(i)] / p[6];
  if (!companion.allFinite()) {
    return Status::Error(
        StatusCode::kNumericalFailure,
        detail("the gravity polynomial is degenerate (leading coefficient %g)", p[6]));
  }
  if (!has_full_rank(companion)) {
    return Status::Error(StatusCode::kNumericalFailure,
                         "the gravity polynomial's companion matrix is singular");
  }
  const Eigen::EigenSolver<Eigen::Matrix<double, 6, 6>> eigen(companion, false);
  if (eigen.info() != Eigen::Success) {
    return Status::Error(StatusCode::kNumericalFailure,
                         "the eigenvalues of the gravity polynomial's companion matrix did not "
                         "converge");
  }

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
    const bool feasible = norm_error <= kGravityNormTolerance;
    const bool best_feasible = best_norm_error <= kGravityNormTolerance;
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
  if (!found) {
    return Status::Error(StatusCode::kNumericalFailure,
                         "the gravity polynomial has no real root with a finite gravity");
  }
  const Eigen::Vector3d g = gravity_for(best_lambda);
  if (std::abs(g.norm() - G) > kGravityNormTolerance) {
    return Status::Error(
        StatusCode::kNumericalFailure,
        detail("the best gravity has magnitude %.4f m/s^2, expected %.4f m/s^2", g.norm(), G));
  }
  g_out = g;
  return Status::Ok();
}

/// Eliminates the features and the velocity, solves for gravity with |g| = G, then back-
/// substitutes: with P = I - A1 (A1^T A1)^-1 A1^T, D = A2^T P A2 and d = A2^T P b, where A1
/// holds the feature and velocity columns and A2 the gravity ones.
Status solve_linear_system(const Eigen::MatrixXd& A, const Eigen::VectorXd& b, double G,
                           LinearSolution& out) {
  const Eigen::Index cols = A.cols();
  const Eigen::MatrixXd A1 = A.leftCols(cols - 3);
  const Eigen::MatrixXd A2 = A.rightCols(3);
  const Eigen::LLT<Eigen::MatrixXd> A1tA1(A1.transpose() * A1);
  if (A1tA1.info() != Eigen::Success) {
    return Status::Error(StatusCode::kNumericalFailure,
                         detail("the features and velocity are not determined by the %lld "
                                "measurement rows (normal matrix not positive definite: too "
                                "little parallax?)",
                                static_cast<long long>(A.rows())));
  }
  const Eigen::MatrixXd A1tA2 = A1.transpose() * A2;
  const Eigen::VectorXd A1tb = A1.transpose() * b;
  const Eigen::MatrixXd K = A1tA1.solve(A1tA2);
  const Eigen::Matrix3d D = A2.transpose() * A2 - A1tA2.transpose() * K;
  const Eigen::Vector3d d = A2.transpose() * b - K.transpose() * A1tb;

  Eigen::Vector3d g_inI0;
  const Status gravity = solve_constrained_gravity(D, d, G, g_inI0);
  if (!gravity.ok()) return gravity;
  out.g_inI0 = g_inI0;
  out.x = A1tA1.solve(A1tb - A1tA2 * g_inI0);
  out.v_I0inI0 = out.x.tail<3>();
  return Status::Ok();
}

/// The batch problem's starting point: every selected pose and kept feature rotated from I0
/// into the gravity-aligned global frame (yaw from `rotation_from_gravity`, origin at I0),
/// biases at their guesses.
BatchVariables align_to_gravity(const InertialInitializerOptions& options,
                                const Selection& selection, const Preintegration& preintegration,
                                const LinearSolution& solution) {
  const Eigen::Vector3d& g_inI0 = solution.g_inI0;
  const Eigen::Vector3d& v_I0inI0 = solution.v_I0inI0;
  const Eigen::Matrix3d R_GtoI0 = rotation_from_gravity(g_inI0 / g_inI0.norm());
  const Eigen::Vector4d q_GtoI0 = rotation_to_quat(R_GtoI0);
  BatchVariables variables;
  for (double t : selection.times) {
    Eigen::Matrix3d R_I0toIt = Eigen::Matrix3d::Identity();
    Eigen::Vector3d alpha = Eigen::Vector3d::Zero();
    Eigen::Vector3d beta = Eigen::Vector3d::Zero();
    double dt = 0.0;
    if (const std::shared_ptr<CpiV1>& cpi = preintegration.from_start.at(t)) {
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
    pose.bg = to_array<3>(options.gyro_bias_guess);
    pose.ba = to_array<3>(options.accel_bias_guess);
    variables.poses.emplace(t, pose);
  }
  int index = 0;
  for (const auto& entry : selection.observations) {
    const Eigen::Vector3d p_FinI0 = solution.x.segment<3>(3 * index);
    variables.features[entry.first] = to_array<3>(Eigen::Vector3d(R_GtoI0.transpose() * p_FinI0));
    ++index;
  }
  return variables;
}

/// Pose, velocity and bias blocks of every selected time, a gauge and bias prior on the first
/// and an IMU term between each consecutive pair.
void add_pose_terms(const InertialInitializerOptions& options, const Preintegration& preintegration,
                    BatchVariables& variables, ceres::Problem& problem) {
  const Eigen::Vector3d gravity(0.0, 0.0, options.gravity_magnitude);
  PoseBlocks* previous = nullptr;
  for (auto& entry : variables.poses) {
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
      info.block(0, 0, 4, 4) = Eigen::Matrix4d::Identity() / std::pow(kGaugeSigma, 2);
      info.block(4, 4, 3, 3) =
          Eigen::Matrix3d::Identity() / std::pow(options.gyro_bias_prior_sigma, 2);
      info.block(7, 7, 3, 3) =
          Eigen::Matrix3d::Identity() / std::pow(options.accel_bias_prior_sigma, 2);
      auto* prior = new Factor_GenericPrior(x_lin, {"quat_yaw", "vec3", "vec3", "vec3"}, info,
                                            Eigen::VectorXd::Zero(10));
      problem.AddResidualBlock(prior, nullptr,
                               {pose.q.data(), pose.p.data(), pose.bg.data(), pose.ba.data()});
    } else {
      const CpiV1& cpi = *preintegration.from_previous.at(entry.first);
      auto* factor = new Factor_ImuCPIv1(cpi.delta_time, gravity, cpi.alpha, cpi.beta,
                                         cpi.quat_k_to_tau, cpi.accel_bias_lin, cpi.gyro_bias_lin,
                                         cpi.dq_dbw, cpi.dbeta_dbw, cpi.dalpha_dbw, cpi.dbeta_dba,
                                         cpi.dalpha_dba, cpi.measurement_covariance);
      problem.AddResidualBlock(factor, nullptr,
                               {previous->q.data(), previous->bg.data(), previous->v.data(),
                                previous->ba.data(), previous->p.data(), pose.q.data(),
                                pose.bg.data(), pose.v.data(), pose.ba.data(), pose.p.data()});
    }
    previous = &pose;
  }
}

/// The calibration blocks of camera `cam`, added to the problem (held constant, with priors)
/// on first use.
CameraBlocks& camera_blocks(const InertialInitializerOptions& options, std::int32_t cam,
                            BatchVariables& variables, ceres::Problem& problem) {
  auto it = variables.cameras.find(cam);
  if (it != variables.cameras.end()) return it->second;
  const std::size_t id = static_cast<std::size_t>(cam);
  const Eigen::VectorXd& extrinsics = options.camera_extrinsics.at(id);
  CameraBlocks blocks;
  blocks.q_ItoC = to_array<4>(Eigen::Vector4d(extrinsics.head<4>()));
  blocks.p_IinC = to_array<3>(Eigen::Vector3d(extrinsics.tail<3>()));
  blocks.intrinsics =
      to_array<8>(Eigen::Matrix<double, 8, 1>(options.camera_models.at(id)->calibration()));
  CameraBlocks& c = variables.cameras.emplace(cam, blocks).first->second;
  add_quaternion_block(problem, c.q_ItoC.data());
  problem.AddParameterBlock(c.p_IinC.data(), 3);
  {
    Eigen::VectorXd x_lin(7);
    x_lin << to_vector(c.q_ItoC), to_vector(c.p_IinC);
    Eigen::MatrixXd info = Eigen::MatrixXd::Zero(6, 6);
    info.block(0, 0, 3, 3) = kExtrinsicRotationInformation * Eigen::Matrix3d::Identity();
    info.block(3, 3, 3, 3) = kExtrinsicPositionInformation * Eigen::Matrix3d::Identity();
    auto* prior = new Factor_GenericPrior(x_lin, {"quat", "vec3"}, info, Eigen::VectorXd::Zero(6));
    problem.AddResidualBlock(prior, nullptr, {c.q_ItoC.data(), c.p_IinC.data()});
  }
  problem.SetParameterBlockConstant(c.q_ItoC.data());
  problem.SetParameterBlockConstant(c.p_IinC.data());
  problem.AddParameterBlock(c.intrinsics.data(), 8);
  {
    Eigen::VectorXd x_lin = to_vector(c.intrinsics);
    Eigen::MatrixXd info = Eigen::MatrixXd::Zero(8, 8);
    info.block(0, 0, 4, 4) = kProjectionInformation * Eigen::Matrix4d::Identity();
    info.block(4, 4, 4, 4) = kDistortionInformation * Eigen::Matrix4d::Identity();
    auto* prior = new Factor_GenericPrior(x_lin, {"vec8"}, info, Eigen::VectorXd::Zero(8));
    problem.AddResidualBlock(prior, nullptr, c.intrinsics.data());
  }
  problem.SetParameterBlockConstant(c.intrinsics.data());
  return c;
}

/// A feature block for every kept feature and a robust reprojection term for each of its
/// measurements at a selected time by a calibrated camera.
void add_feature_terms(const InertialInitializerOptions& options, const Selection& selection,
                       const std::map<std::size_t, Feature>& features, BatchVariables& variables,
                       ceres::Problem& problem) {
  for (const auto& entry : selection.observations) {
    std::array<double, 3>& p_FinG = variables.features.at(entry.first);
    problem.AddParameterBlock(p_FinG.data(), 3);
    const Feature& feature = features.at(entry.first);
    std::vector<std::int32_t> feature_cams;
    for (const auto& camera : feature.measurement_times)
      feature_cams.push_back(camera.first);
    std::sort(feature_cams.begin(), feature_cams.end());
    for (std::int32_t cam : feature_cams) {
      const std::vector<double>& times = feature.measurement_times.at(cam);
      for (std::size_t k = 0; k < times.size(); ++k) {
        const auto pose_it = variables.poses.find(times[k]);
        if (pose_it == variables.poses.end()) continue;
        if (!has_calibration(options, cam)) continue;  // cannot be projected into
        CameraBlocks& c = camera_blocks(options, cam, variables, problem);
        const std::size_t id = static_cast<std::size_t>(cam);
        const bool fisheye =
            dynamic_cast<const CamEqui*>(options.camera_models.at(id).get()) != nullptr;
        const Eigen::Vector2f& raw = feature.measurements_raw.at(cam)[k];
        auto* factor =
            new Factor_ImageReprojCalib(raw.cast<double>(), options.pixel_sigma, fisheye);
        PoseBlocks& pose = pose_it->second;
        problem.AddResidualBlock(factor, new ceres::CauchyLoss(kReprojectionLossScale),
                                 {pose.q.data(), pose.p.data(), p_FinG.data(), c.q_ItoC.data(),
                                  c.p_IinC.data(), c.intrinsics.data()});
      }
    }
  }
}

/// Runs the batch solver. Without an iteration limit of 0 (the linear solution taken as it is)
/// it must converge.
Status solve_batch(const InertialInitializerOptions& options, ceres::Problem& problem) {
  ceres::Solver::Options solver_options;
  solver_options.linear_solver_type = ceres::DENSE_SCHUR;
  solver_options.trust_region_strategy_type = ceres::DOGLEG;
  solver_options.num_threads = std::max(1, options.solver_threads);
  solver_options.max_solver_time_in_seconds = options.solver_max_seconds;
  solver_options.max_num_iterations = std::max(0, options.solver_max_iterations);
  solver_options.function_tolerance = kSolverFunctionTolerance;
  solver_options.gradient_tolerance = kSolverGradientTolerance;
  solver_options.logging_type = ceres::SILENT;
  ceres::Solver::Summary summary;
  ceres::Solve(solver_options, &problem, &summary);
  if (options.solver_max_iterations != 0 && summary.termination_type != ceres::CONVERGENCE) {
    return Status::Error(StatusCode::kNumericalFailure,
                         detail("the batch solver stopped without converging after %.3f s: %s",
                                summary.total_time_in_seconds, summary.message.c_str()));
  }
  return Status::Ok();
}

/// The 15 x 15 covariance of the newest pose's IMU state (dtheta, dp, dv, db_g, db_a),
/// inflated in all but position (the batch problem is small and its linearisation optimistic)
/// and made exactly symmetric.
Status newest_covariance(const InertialInitializerOptions& options, std::size_t camera_count,
                         PoseBlocks& newest, ceres::Problem& problem, Eigen::MatrixXd& covariance) {
  ceres::Covariance::Options covariance_options;
  covariance_options.min_reciprocal_condition_number = options.covariance_min_reciprocal_condition;
  covariance_options.null_space_rank =
      static_cast<int>(static_cast<std::size_t>(kCameraCalibrationDimensions) * camera_count);
  covariance_options.num_threads = std::max(1, options.solver_threads);
  ceres::Covariance problem_cov(covariance_options);
  // The blocks in error-state order, each with its offset in the covariance.
  const std::array<std::pair<const double*, int>, 5> blocks{{{newest.q.data(), 0},
                                                             {newest.p.data(), 3},
                                                             {newest.v.data(), 6},
                                                             {newest.bg.data(), 9},
                                                             {newest.ba.data(), 12}}};
  // Diagonal blocks first, then the upper off-diagonal ones row by row.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t i = 0; i < blocks.size(); ++i)
    pairs.emplace_back(i, i);
  for (std::size_t i = 0; i < blocks.size(); ++i)
    for (std::size_t j = i + 1; j < blocks.size(); ++j)
      pairs.emplace_back(i, j);
  std::vector<std::pair<const double*, const double*>> covariance_blocks;
  for (const auto& pair : pairs)
    covariance_blocks.emplace_back(blocks[pair.first].first, blocks[pair.second].first);
  if (!problem_cov.Compute(covariance_blocks, &problem)) {
    return Status::Error(StatusCode::kNumericalFailure,
                         detail("the covariance of the newest IMU state could not be recovered "
                                "(rank deficient, or reciprocal condition number below %g)",
                                options.covariance_min_reciprocal_condition));
  }

  covariance = Eigen::MatrixXd::Zero(kImuErrorDimensions, kImuErrorDimensions);
  Eigen::Matrix<double, 3, 3, Eigen::RowMajor> block = Eigen::Matrix<double, 3, 3>::Zero();
  for (const auto& pair : pairs) {
    // A block read can only fail for a block that was not requested above.
    ZORVEX_CHECK(problem_cov.GetCovarianceBlockInTangentSpace(
        blocks[pair.first].first, blocks[pair.second].first, block.data()));
    const int row = blocks[pair.first].second;
    const int col = blocks[pair.second].second;
    covariance.block<3, 3>(row, col) = block;
    if (row != col) covariance.block<3, 3>(col, row) = block.transpose();
  }

  covariance.block<3, 3>(0, 0) *= options.inflate_orientation;
  covariance.block<3, 3>(6, 6) *= options.inflate_velocity;
  covariance.block<3, 3>(9, 9) *= options.inflate_gyro_bias;
  covariance.block<3, 3>(12, 12) *= options.inflate_accel_bias;
  covariance = (0.5 * (covariance + covariance.transpose())).eval();
  return Status::Ok();
}

/// Poses and landmarks of the refined variables, in the optimized frame.
void export_clones_and_landmarks(const BatchVariables& variables,
                                 DynamicInitializer::Result& result) {
  for (const auto& entry : variables.poses) {
    Eigen::Matrix<double, 7, 1> pose;
    pose << to_vector(entry.second.q), to_vector(entry.second.p);
    auto clone = std::make_shared<PoseJPL>();
    clone->set_estimate(pose);
    clone->set_first_estimate(pose);
    result.clones[entry.first] = clone;
  }
  for (const auto& entry : variables.features) {
    const Eigen::Vector3d p_FinG = to_vector(entry.second);
    auto landmark = std::make_shared<Landmark>(entry.first, FeatureRepresentation::GlobalXyz);
    landmark->set_from_xyz(p_FinG, false);
    landmark->set_from_xyz(p_FinG, true);
    result.landmarks[entry.first] = landmark;
  }
}

}  // namespace

// Both pointers must be non-null by the time initialize runs, as it dereferences them. They stay
// shared with the caller, so trimming the IMU history there is visible outside.
DynamicInitializer::DynamicInitializer(const InertialInitializerOptions& options,
                                       std::shared_ptr<FeatureDatabase> database,
                                       std::shared_ptr<std::vector<ImuData>> imu_history)
    : options_(options), database_(std::move(database)), imu_history_(std::move(imu_history)) {}

DynamicInitializer::~DynamicInitializer() = default;

Status DynamicInitializer::initialize(const std::shared_ptr<IMU>& imu, Result& result) {
  Status status = check_bias_priors(options_);
  if (!status.ok()) return status;

  const double newest = newest_feature_time(*database_);
  std::vector<ImuData>& history = *imu_history_;
  status = trim_to_window(options_, newest, *database_, history);
  if (!status.ok()) return status;

  const std::map<std::size_t, Feature> features = copy_features(*database_);
  const Selection selection = select_frames_and_features(options_, newest, features);
  status = check_selection(options_, selection);
  if (!status.ok()) return status;
  status = check_rotation(options_, selection, newest, history);
  if (!status.ok()) return status;

  Preintegration preintegration;
  status = preintegrate(options_, selection, history, preintegration);
  if (!status.ok()) return status;

  Eigen::MatrixXd A;
  Eigen::VectorXd b;
  build_linear_system(options_, selection, features, preintegration, A, b);
  LinearSolution solution;
  status = solve_linear_system(A, b, options_.gravity_magnitude, solution);
  if (!status.ok()) return status;

  BatchVariables variables = align_to_gravity(options_, selection, preintegration, solution);
  ceres::Problem problem;
  add_pose_terms(options_, preintegration, variables, problem);
  add_feature_terms(options_, selection, features, variables, problem);
  status = solve_batch(options_, problem);
  if (!status.ok()) return status;

  PoseBlocks& newest_pose = variables.poses.at(newest);
  Result out;
  status =
      newest_covariance(options_, variables.cameras.size(), newest_pose, problem, out.covariance);
  if (!status.ok()) return status;

  // The filter starts at the origin with the optimized orientation, velocity and biases.
  Eigen::Matrix<double, 16, 1> imu_state;
  imu_state << to_vector(newest_pose.q), Eigen::Vector3d::Zero(), to_vector(newest_pose.v),
      to_vector(newest_pose.bg), to_vector(newest_pose.ba);
  out.imu = imu ? imu : std::make_shared<IMU>();
  out.imu->set_estimate(imu_state);
  out.imu->set_first_estimate(imu_state);
  out.order.push_back(out.imu);
  out.timestamp = newest;
  export_clones_and_landmarks(variables, out);
  result = std::move(out);
  return Status::Ok();
}

}  // namespace zorvex_vio
