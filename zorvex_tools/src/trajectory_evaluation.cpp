/*
 * Scores an estimated trajectory against a reference. Poses are first paired by time, then a
 * transform fitted to the paired positions can bring the estimate into the reference frame. The
 * absolute, relative and covariance-based measures work on those pairs, and entry i of the
 * estimate list must belong to entry i of the reference list. The absolute and covariance measures
 * expect the estimate to be aligned already, because they compare poses directly.
 */
#include "zorvex_tools/trajectory_evaluation.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include <Eigen/Cholesky>
#include <Eigen/Geometry>
#include <Eigen/SVD>

namespace zorvex_tools {

namespace {

constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;

// The trace of a rotation matrix is 1 + 2 cos(angle): a quarter turn about z has trace 1, so c is
// 0 and the result 90. Rounding can push c just past 1, where acos would return NaN, hence the
// clamp.
double rotation_angle_deg(const Eigen::Matrix3d& R) {
  const double c = std::clamp((R.trace() - 1.0) / 2.0, -1.0, 1.0);
  return std::acos(c) * kRadToDeg;
}

}  // namespace

// Pairs greedily in estimate order and uses each reference pose at most once. The reference must
// be sorted by time for the binary search. Estimates without a free neighbour inside the limit are
// dropped, so both result lists stay equally long.
AssociatedPoses associate(const Trajectory& estimate, const Trajectory& reference,
                          double max_time_difference) {
  AssociatedPoses result;
  if (reference.empty()) return result;
  std::vector<bool> used(reference.size(), false);
  for (const StampedPose& e : estimate) {
    const auto upper =
        std::lower_bound(reference.begin(), reference.end(), e.timestamp,
                         [](const StampedPose& p, double t) { return p.timestamp < t; });
    std::size_t best = reference.size();
    double best_dt = max_time_difference;
    // The nearest reference is either the first one not earlier than the estimate or the one
    // before it. At the beginning there is no predecessor, so the same iterator is simply tried
    // twice.
    for (auto it : {upper, upper == reference.begin() ? upper : std::prev(upper)}) {
      if (it == reference.end()) continue;
      const double dt = std::abs(it->timestamp - e.timestamp);
      const auto index = static_cast<std::size_t>(it - reference.begin());
      // The "<=" admits a difference equal to the limit and gives ties to the earlier pose, which
      // is tried second. With references at 1.0 and 1.5, an estimate at 1.25 and a limit of 0.5,
      // both differ by 0.25 and 1.0 is chosen.
      if (dt <= best_dt && !used[index]) {
        best_dt = dt;
        best = index;
      }
    }
    if (best == reference.size()) continue;
    used[best] = true;
    result.estimate.push_back(e);
    result.reference.push_back(reference[best]);
  }
  return result;
}

// Accepts exactly the names that to_string produces, in lower case.
Alignment parse_alignment(const std::string& name) {
  if (name == "none") return Alignment::None;
  if (name == "se3") return Alignment::SE3;
  if (name == "sim3") return Alignment::Sim3;
  if (name == "posyaw") return Alignment::PosYaw;
  throw std::invalid_argument("unknown alignment '" + name +
                              "' (expected none, se3, sim3 or posyaw)");
}

std::string to_string(Alignment alignment) {
  switch (alignment) {
    case Alignment::None:
      return "none";
    case Alignment::SE3:
      return "se3";
    case Alignment::Sim3:
      return "sim3";
    case Alignment::PosYaw:
      return "posyaw";
  }
  return "unknown";
}

// Finds the transform that takes estimate positions onto reference positions; orientations play no
// part in the fit. With None or too few pairs the default-constructed transform is returned,
// without an error.
AlignmentTransform align(const AssociatedPoses& poses, Alignment alignment) {
  AlignmentTransform transform;
  const auto n = static_cast<Eigen::Index>(poses.estimate.size());
  // Two points are enough to fix a heading and a shift, while a full 3D rotation needs three that
  // are not on one line.
  const Eigen::Index needed = alignment == Alignment::PosYaw ? 2 : 3;
  if (alignment == Alignment::None || n < needed) return transform;

  Eigen::Matrix3Xd source(3, n);
  Eigen::Matrix3Xd target(3, n);
  for (Eigen::Index i = 0; i < n; ++i) {
    source.col(i) = poses.estimate[static_cast<std::size_t>(i)].position;
    target.col(i) = poses.reference[static_cast<std::size_t>(i)].position;
  }
  const Eigen::Vector3d source_mean = source.rowwise().mean();
  const Eigen::Vector3d target_mean = target.rowwise().mean();

  if (alignment == Alignment::PosYaw) {
    // Rotation about z maximising sum(target' . Rz source') over the centred points.
    double sin_sum = 0.0;
    double cos_sum = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
      const Eigen::Vector3d s = source.col(i) - source_mean;
      const Eigen::Vector3d t = target.col(i) - target_mean;
      // These are the dot and cross products in the x-y plane. For s = (1, 0) and t = (0, 1) the
      // sums are 0 and 1, and atan2 gives a yaw of 90 degrees.
      cos_sum += s.x() * t.x() + s.y() * t.y();
      sin_sum += s.x() * t.y() - s.y() * t.x();
    }
    const double yaw = std::atan2(sin_sum, cos_sum);
    transform.rotation = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  } else {
    // umeyama returns scale times rotation in the upper left block. Rotation columns have unit
    // length, so the norm of the first column is the scale, and dividing by it leaves the pure
    // rotation.
    const Eigen::Matrix4d T = Eigen::umeyama(source, target, alignment == Alignment::Sim3);
    transform.scale = T.block<3, 1>(0, 0).norm();
    transform.rotation = T.block<3, 3>(0, 0) / transform.scale;
  }
  // Chosen so that the transformed mean of the estimate lands on the mean of the reference.
  transform.translation = target_mean - transform.scale * transform.rotation * source_mean;
  return transform;
}

// Scale affects positions only; orientations are turned from the left, in the world frame.
// Timestamps are kept, so index pairing and time lookups still hold.
Trajectory apply_alignment(const Trajectory& trajectory, const AlignmentTransform& transform) {
  Trajectory aligned = trajectory;
  const Eigen::Quaterniond q(transform.rotation);
  for (StampedPose& p : aligned) {
    p.position = transform.scale * transform.rotation * p.position + transform.translation;
    p.orientation = (q * p.orientation).normalized();
  }
  return aligned;
}

// Takes a copy because the median needs sorted values, while the caller's list must stay in step
// with its timestamps. For 1, 2, 3, 4 the mean and median are 2.5 and the rmse is sqrt(7.5), about
// 2.74.
ErrorStatistics compute_statistics(std::vector<double> errors) {
  ErrorStatistics s;
  s.count = errors.size();
  if (errors.empty()) return s;
  const double n = static_cast<double>(errors.size());
  double sum = 0.0;
  double sum_sq = 0.0;
  for (double e : errors) {
    sum += e;
    sum_sq += e * e;
  }
  s.mean = sum / n;
  s.rmse = std::sqrt(sum_sq / n);
  // When the errors are nearly equal, rounding can make the difference slightly negative, and sqrt
  // would give NaN.
  s.std_dev = std::sqrt(std::max(0.0, sum_sq / n - s.mean * s.mean));
  std::sort(errors.begin(), errors.end());
  s.min = errors.front();
  s.max = errors.back();
  const std::size_t mid = errors.size() / 2;
  s.median = errors.size() % 2 ? errors[mid] : 0.5 * (errors[mid - 1] + errors[mid]);
  return s;
}

AbsoluteError absolute_error(const AssociatedPoses& aligned) {
  AbsoluteError result;
  for (std::size_t i = 0; i < aligned.estimate.size(); ++i) {
    const StampedPose& e = aligned.estimate[i];
    const StampedPose& r = aligned.reference[i];
    result.timestamps.push_back(r.timestamp);
    result.position_errors.push_back((e.position - r.position).norm());
    result.rotation_errors.push_back(
        rotation_angle_deg((r.orientation.inverse() * e.orientation).toRotationMatrix()));
  }
  result.position = compute_statistics(result.position_errors);
  result.rotation = compute_statistics(result.rotation_errors);
  return result;
}

// Compares the motion over stretches of at least the given path length, measured along the
// reference. A rigid transform applied to the whole estimate cancels in est_delta, so the result
// doesn't depend on rigid alignment; a wrong scale does show up.
RelativeError relative_error(const AssociatedPoses& poses, double distance) {
  RelativeError result;
  result.distance = distance;
  const std::size_t n = poses.reference.size();
  std::vector<double> travelled(n, 0.0);
  for (std::size_t i = 1; i < n; ++i) {
    travelled[i] =
        travelled[i - 1] + (poses.reference[i].position - poses.reference[i - 1].position).norm();
  }
  std::vector<double> translation_errors;
  std::vector<double> rotation_errors;
  std::size_t j = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Path length never decreases, so j only moves forward and the sweep stays linear. Starting at
    // i + 1 keeps a pose from being paired with itself, even for distance 0. With poses at x = 0,
    // 1, 2, 3 and distance 2, the pairs are (0, 2) and (1, 3).
    j = std::max(j, i + 1);
    while (j < n && travelled[j] - travelled[i] < distance)
      ++j;
    // Later starts have no more path left than this one, so none of them could reach the distance
    // either.
    if (j >= n) break;
    const Eigen::Isometry3d ref_delta =
        poses.reference[i].transform().inverse() * poses.reference[j].transform();
    const Eigen::Isometry3d est_delta =
        poses.estimate[i].transform().inverse() * poses.estimate[j].transform();
    const Eigen::Isometry3d error = ref_delta.inverse() * est_delta;
    translation_errors.push_back(error.translation().norm());
    rotation_errors.push_back(rotation_angle_deg(error.linear()));
  }
  result.translation = compute_statistics(translation_errors);
  result.rotation = compute_statistics(rotation_errors);
  // A mean error of 0.5 m over 100 m gives 0.5 percent.
  if (distance > 0.0) result.drift_percent = result.translation.mean / distance * 100.0;
  return result;
}

std::vector<PoseCovariance> read_pose_covariances(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open covariance file " + path);
  std::vector<PoseCovariance> result;
  std::string line;
  int line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream fields(line);
    PoseCovariance c;
    fields >> c.timestamp;
    // Values are stored row by row: i = 8 goes to row 1, column 2.
    for (int i = 0; i < 36 && fields; ++i)
      fields >> c.covariance(i / 6, i % 6);
    std::string rest;
    // Reading into rest succeeds only if something follows the 36 values, so extra columns are
    // rejected as well as missing ones.
    if (!fields || (fields >> rest) || !c.covariance.allFinite()) {
      throw std::runtime_error(path + ":" + std::to_string(line_number) +
                               ": expected a time and 36 finite covariance values");
    }
    result.push_back(c);
  }
  return result;
}

// Averages e' P^-1 e, the squared error weighted by the claimed covariance. For a consistent
// estimator it is expected to be near 6 for the pose and near 3 for each part. Rows and columns 0
// to 2 hold orientation, 3 to 5 position. Poses without a matching covariance are left out.
NeesResult pose_nees(const AssociatedPoses& aligned, const std::vector<PoseCovariance>& covariances,
                     const AlignmentTransform& transform) {
  NeesResult result;
  Eigen::Matrix<double, 6, 6> to_aligned = Eigen::Matrix<double, 6, 6>::Identity();
  to_aligned.block<3, 3>(3, 3) = transform.rotation;  // the body-frame orientation error stays
  std::size_t next = 0;
  for (std::size_t i = 0; i < aligned.estimate.size(); ++i) {
    const double t = aligned.estimate[i].timestamp;
    // The index never moves back, so poses and covariances must both ascend in time. Times within
    // a microsecond count as equal, which absorbs rounding in the text files.
    while (next < covariances.size() && covariances[next].timestamp < t - 1e-6)
      ++next;
    if (next >= covariances.size() || covariances[next].timestamp > t + 1e-6) continue;
    const Eigen::Matrix<double, 6, 6> P =
        to_aligned * covariances[next].covariance * to_aligned.transpose();
    const Eigen::Matrix3d R_est = aligned.estimate[i].orientation.toRotationMatrix();
    const Eigen::Matrix3d R_true = aligned.reference[i].orientation.toRotationMatrix();
    Eigen::Matrix<double, 6, 1> e;
    // Rotation vector from the estimated to the true orientation, expressed in the body frame to
    // match the orientation block of P.
    const Eigen::AngleAxisd dtheta(R_est.transpose() * R_true);
    e.head<3>() = dtheta.angle() * dtheta.axis();
    e.tail<3>() = aligned.reference[i].position - aligned.estimate[i].position;
    const Eigen::LDLT<Eigen::Matrix<double, 6, 6>> ldlt(P);
    // Skipping before any sum is touched keeps count equal to the number of terms in all three
    // sums.
    if (ldlt.info() != Eigen::Success) continue;
    result.pose += e.dot(ldlt.solve(e));
    // Using the blocks of P itself, not of its inverse, gives the marginal covariance of each
    // part. The two parts therefore need not add up to the pose value when orientation and
    // position are correlated.
    result.orientation += e.head<3>().dot(P.block<3, 3>(0, 0).ldlt().solve(e.head<3>()));
    result.position += e.tail<3>().dot(P.block<3, 3>(3, 3).ldlt().solve(e.tail<3>()));
    ++result.count;
  }
  if (result.count > 0) {
    const double n = static_cast<double>(result.count);
    result.pose /= n;
    result.orientation /= n;
    result.position /= n;
  }
  return result;
}

}  // namespace zorvex_tools
