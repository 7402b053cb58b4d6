/*
 * Reads a recorded pose file and fits a cubic B-spline trajectory to it. read_pose_file yields
 * samples with strictly increasing times starting at zero, and the fit relies on that order for
 * its segments and its nearest-sample search. Control positions come from one linear solve,
 * control rotations from repeated Gauss-Newton steps, and fit_residual then measures the finished
 * curve against the samples. The local basis formulas must stay equal to those in
 * BSplineTrajectory, or the fit would minimise the error of a different curve.
 */
#include "zorvex_sim/recorded_trajectory.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include <Eigen/Geometry>
#include <Eigen/SparseCholesky>

namespace zorvex_sim {

namespace {

// With commas, empty fields are kept and blanks dropped, so "1, ,2" gives "1", "" and "2". Without
// commas, a run of spaces or tabs counts as one separator.
std::vector<std::string> split_fields(const std::string& line, bool comma) {
  std::vector<std::string> fields;
  std::string current;
  bool in_field = false;
  for (char c : line) {
    const bool sep = comma ? (c == ',') : (c == ' ' || c == '\t');
    if (sep) {
      if (comma || in_field) fields.push_back(current);
      current.clear();
      in_field = false;
    } else if (c != '\r' && !(comma && (c == ' ' || c == '\t'))) {
      current += c;
      in_field = true;
    }
  }
  // A trailing comma leaves an empty last field: "1,2," gives three fields.
  if (in_field || (comma && !fields.empty())) fields.push_back(current);
  return fields;
}

[[noreturn]] void fail(const std::string& path, std::size_t line_no, const std::string& what) {
  throw std::runtime_error(path + ":" + std::to_string(line_no) + ": " + what);
}

// Works in long double because nanosecond stamps can have 19 digits, more than a double holds
// exactly; where long double is wider, those digits survive until the first time is subtracted.
long double parse_number(const std::string& s, const std::string& path, std::size_t line_no) {
  if (s.empty()) fail(path, line_no, "empty field");
  char* end = nullptr;
  // strtold sets errno on a range error but does not clear it on success, so an old value must be
  // removed first.
  errno = 0;
  const long double v = std::strtold(s.c_str(), &end);
  // The whole field must be consumed, so "1.5x" is refused rather than read as 1.5.
  if (end == s.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
    fail(path, line_no, "'" + s + "' is not a finite number");
  return v;
}

// Spline position weights of control points s..s+3 at normalised time u.
void position_basis(double u, double w[4]) {
  const double u2 = u * u;
  const double u3 = u2 * u;
  // These are the differences of the cumulative weights, 1 - b1, b1 - b2, b2 - b3 and b3, so they
  // sum to 1. At u = 0 they are 1/6, 4/6, 1/6 and 0.
  w[0] = (1.0 - u) * (1.0 - u) * (1.0 - u) / 6.0;
  w[1] = (3.0 * u3 - 6.0 * u2 + 4.0) / 6.0;
  w[2] = (-3.0 * u3 + 3.0 * u2 + 3.0 * u + 1.0) / 6.0;
  w[3] = u3 / 6.0;
}

// Orientation of a cumulative spline segment from its four control rotations.
Eigen::Matrix3d segment_rotation(const Eigen::Matrix3d C[4], double u) {
  const double u2 = u * u;
  const double u3 = u2 * u;
  // Same weights as cumulative_basis. The increments are recomputed on each call because the fit
  // passes in perturbed control rotations.
  const double b[3] = {(5.0 + 3.0 * u - 3.0 * u2 + u3) / 6.0,
                       (1.0 + 3.0 * u + 3.0 * u2 - 2.0 * u3) / 6.0, u3 / 6.0};
  Eigen::Matrix3d R = C[0];
  for (int j = 1; j <= 3; ++j)
    R = R * rotation_exp(b[j - 1] * rotation_log(C[j - 1].transpose() * C[j]));
  return R;
}

}  // namespace

std::vector<PoseSample> read_pose_file(const std::string& path, PoseFileFormat format) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot open pose file");
  std::vector<PoseSample> samples;
  std::string line;
  std::size_t line_no = 0;
  bool have_first = false;
  long double first_time = 0.0L;
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so error messages give the real position
    // in the file.
    ++line_no;
    const auto start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    // The first data line settles the format, and the overwritten parameter then holds for the
    // rest of the file.
    if (format == PoseFileFormat::kAuto)
      format = line.find(',') != std::string::npos ? PoseFileFormat::kEuroc : PoseFileFormat::kTum;
    const bool euroc = format == PoseFileFormat::kEuroc;
    const std::vector<std::string> f = split_fields(line.substr(start), euroc);
    // Columns beyond the eighth are ignored.
    if (f.size() < 8)
      fail(path, line_no, "expected at least 8 columns, found " + std::to_string(f.size()));
    long double t = parse_number(f[0], path, line_no);
    if (euroc) t *= 1e-9L;  // nanoseconds
    // Holds the position in v[0..2] and the quaternion in v[3..6]. Eigen's constructor takes w
    // first, so the comma format passes straight through while the other, with w last, is
    // reordered.
    double v[7];
    for (int i = 0; i < 7; ++i)
      v[i] = static_cast<double>(parse_number(f[i + 1], path, line_no));
    // Both formats store a Hamilton quaternion of the body-to-world rotation.
    const Eigen::Quaterniond q = euroc ? Eigen::Quaterniond(v[3], v[4], v[5], v[6])
                                       : Eigen::Quaterniond(v[6], v[3], v[4], v[5]);
    const double norm = q.norm();
    // Small rounding in the printed values is accepted and normalised away below; a larger error
    // suggests the columns are not a unit quaternion.
    if (norm < 0.9 || norm > 1.1)
      fail(path, line_no, "quaternion length " + std::to_string(norm) + " is far from 1");
    if (!have_first) {
      first_time = t;
      have_first = true;
    }
    PoseSample s;
    // The subtraction happens in long double, before narrowing, so a large absolute stamp does not
    // cost the small time differences their precision.
    s.timestamp = static_cast<double>(t - first_time);
    // A repeated time fails as well as a backward one.
    if (!samples.empty() && !(s.timestamp > samples.back().timestamp))
      fail(path, line_no, "time does not increase");
    s.p_IinG = Eigen::Vector3d(v[0], v[1], v[2]);
    s.R_ItoG = q.normalized().toRotationMatrix();
    samples.push_back(s);
  }
  if (samples.size() < 4)
    throw std::runtime_error(path + ": need at least 4 poses, found " +
                             std::to_string(samples.size()));
  return samples;
}

FitResidual fit_residual(const BSplineTrajectory& trajectory,
                         const std::vector<PoseSample>& samples) {
  FitResidual r;
  double p2 = 0.0, r2 = 0.0;
  for (const PoseSample& s : samples) {
    // Outside its range the trajectory holds its end pose, so comparing there would measure the
    // clamping and not the fit.
    if (s.timestamp < trajectory.start_time() || s.timestamp > trajectory.end_time()) continue;
    const double dp = (trajectory.position(s.timestamp) - s.p_IinG).norm();
    // The length of the relative rotation vector is the angle between the two orientations, in
    // radians.
    const double dr = rotation_log(trajectory.rotation(s.timestamp).transpose() * s.R_ItoG).norm();
    p2 += dp * dp;
    r2 += dr * dr;
    r.position_max = std::max(r.position_max, dp);
    r.rotation_max = std::max(r.rotation_max, dr);
    ++r.samples;
  }
  // With no sample in range the division is skipped and the RMS fields keep their initial values.
  if (r.samples > 0) {
    r.position_rms = std::sqrt(p2 / r.samples);
    r.rotation_rms = std::sqrt(r2 / r.samples);
  }
  return r;
}

FitResult fit_bspline_trajectory(const std::vector<PoseSample>& samples, double knot_spacing) {
  if (!std::isfinite(knot_spacing) || !(knot_spacing > 0.0))
    throw std::invalid_argument("trajectory fit: knot spacing must be positive");
  if (samples.size() < 4) throw std::invalid_argument("trajectory fit: need at least 4 poses");
  const double t0 = samples.front().timestamp;
  const double duration = samples.back().timestamp - t0;
  const double dt = knot_spacing;
  // Checked before the cast to int below, so the knot count cannot overflow.
  if (duration / dt > 2e5)
    throw std::invalid_argument(
        "trajectory fit: more than 200000 knots (recording too long for "
        "the knot spacing)");
  // Gives floor(duration / dt) + 1 segments, so the last sample falls inside the curve. A duration
  // of 1.0 with dt = 0.25 gives 8 control points, 5 segments and an end 1.25 after t0.
  const int n = static_cast<int>(std::floor(duration / dt)) + 4;

  // Segment and normalised time of every sample.
  std::vector<int> seg(samples.size());
  std::vector<double> uu(samples.size());
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const double x = (samples[k].timestamp - t0) / dt;
    // n - 4 is the last segment, so seg + 3 stays a valid control index.
    seg[k] = std::min(static_cast<int>(std::floor(x)), n - 4);
    uu[k] = x - seg[k];
  }

  // Position: linear least squares for the control points; a faint second-difference penalty
  // keeps control points that few samples touch (the ends, sparse data) well determined.
  std::vector<Eigen::Triplet<double>> trip;
  Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(n, 3);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    double w[4];
    position_basis(uu[k], w);
    // Adds this sample's share of the normal equations: a 4x4 block of weight products and four
    // right-hand rows. Overlapping entries are repeated in trip, and setFromTriplets sums them.
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b)
        trip.emplace_back(seg[k] + a, seg[k] + b, w[a] * w[b]);
      rhs.row(seg[k] + a) += w[a] * samples[k].p_IinG.transpose();
    }
  }
  const double smooth = 1e-6;
  // Penalises p[i-1] - 2 p[i] + p[i+1], which is zero for evenly spaced points on a line, so
  // straight constant-speed motion is not distorted.
  for (int i = 1; i + 1 < n; ++i) {
    const int idx[3] = {i - 1, i, i + 1};
    const double c[3] = {1.0, -2.0, 1.0};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        trip.emplace_back(idx[a], idx[b], smooth * c[a] * c[b]);
  }
  Eigen::SparseMatrix<double> A(n, n);
  A.setFromTriplets(trip.begin(), trip.end());
  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(A);
  if (solver.info() != Eigen::Success)
    throw std::runtime_error("trajectory fit: position solve failed");
  // x, y and z share the same matrix, so one factorisation serves all three columns of rhs.
  const Eigen::MatrixXd P = solver.solve(rhs);
  std::vector<Eigen::Vector3d> positions(n);
  for (int i = 0; i < n; ++i)
    positions[i] = P.row(i).transpose();

  // Orientation: start every control rotation at the sample nearest its time, then refine all
  // of them together by Gauss-Newton on right perturbations R_i <- R_i exp(delta_i).
  std::vector<Eigen::Matrix3d> rotations(n);
  for (int i = 0; i < n; ++i) {
    // Control i weighs most at knot i - 1, where its weight is 4/6. Control 0 therefore belongs to
    // t0 - dt, before the recording, and takes the first sample.
    const double t = t0 + (i - 1) * dt;
    auto it = std::lower_bound(samples.begin(), samples.end(), t,
                               [](const PoseSample& s, double v) { return s.timestamp < v; });
    if (it == samples.end()) it = samples.end() - 1;
    // lower_bound finds the first sample at or after t; the one before it wins only when strictly
    // nearer.
    if (it != samples.begin() && (t - (it - 1)->timestamp) < (it->timestamp - t)) --it;
    rotations[i] = it->R_ItoG;
  }
  const double h = 1e-7;
  for (int iter = 0; iter < 10; ++iter) {
    trip.clear();
    Eigen::VectorXd g = Eigen::VectorXd::Zero(3 * n);
    for (std::size_t k = 0; k < samples.size(); ++k) {
      const int s = seg[k];
      Eigen::Matrix3d C[4] = {rotations[s], rotations[s + 1], rotations[s + 2], rotations[s + 3]};
      // The residual is the rotation still needed, in the predicted body frame, to reach the
      // measured orientation.
      const Eigen::Vector3d r0 =
          rotation_log(segment_rotation(C, uu[k]).transpose() * samples[k].R_ItoG);
      Eigen::Matrix<double, 3, 12> J;
      for (int j = 0; j < 4; ++j) {
        const Eigen::Matrix3d keep = C[j];
        for (int a = 0; a < 3; ++a) {
          // Forward differences: one control rotation at a time is turned by h about one body
          // axis, the same right-hand side on which the update is applied. It must be restored
          // before the next one is perturbed.
          C[j] = keep * rotation_exp(h * Eigen::Vector3d::Unit(a));
          J.col(3 * j + a) =
              (rotation_log(segment_rotation(C, uu[k]).transpose() * samples[k].R_ItoG) - r0) / h;
        }
        C[j] = keep;
      }
      const Eigen::Matrix<double, 12, 12> H = J.transpose() * J;
      const Eigen::Matrix<double, 12, 1> b = J.transpose() * r0;
      // Maps the 12 local unknowns to the global ones, three per control rotation starting at 3 *
      // s.
      for (int a = 0; a < 12; ++a) {
        g(3 * s + a) += b(a);
        for (int c = 0; c < 12; ++c)
          trip.emplace_back(3 * s + a, 3 * s + c, H(a, c));
      }
    }
    // Keeps the matrix solvable where no sample touches a control rotation, as in a long gap. Such
    // a rotation has a zero gradient and no coupling, so its step is zero and it keeps its
    // starting value.
    for (int i = 0; i < 3 * n; ++i)
      trip.emplace_back(i, i, 1e-6);  // damping
    Eigen::SparseMatrix<double> H(3 * n, 3 * n);
    H.setFromTriplets(trip.begin(), trip.end());
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> rsolver(H);
    if (rsolver.info() != Eigen::Success)
      throw std::runtime_error("trajectory fit: rotation solve failed");
    // Minimising |r0 + J delta|^2 gives H delta = -g, hence the sign.
    const Eigen::VectorXd delta = -rsolver.solve(g);
    for (int i = 0; i < n; ++i)
      rotations[i] = rotations[i] * rotation_exp(delta.segment<3>(3 * i));
    // Stops once no component moves by 1e-9 or more. Using up all ten passes is not an error; the
    // last estimate is kept and the residual shows its quality.
    if (delta.lpNorm<Eigen::Infinity>() < 1e-9) break;
  }
  for (auto& R : rotations) {  // re-orthonormalise after the updates
    // Repeated products drift from orthonormal, and the trajectory constructor rejects a control
    // rotation that is off by more than 1e-6.
    Eigen::Quaterniond q(R);
    R = q.normalized().toRotationMatrix();
  }

  // positions and rotations are moved out here and must not be used afterwards. The residual needs
  // the finished trajectory, so it starts empty and is filled next.
  FitResult result{BSplineTrajectory(t0, dt, std::move(positions), std::move(rotations)), {}};
  result.residual = fit_residual(result.trajectory, samples);
  return result;
}

}  // namespace zorvex_sim
