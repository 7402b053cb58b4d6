/*
 * Evaluates a uniform cumulative cubic B-spline over position and orientation. The constructor
 * checks the control poses and stores the rotation vector between neighbouring rotations. The
 * evaluation methods turn a time into a segment and a fraction through locate, weight the steps
 * between control poses with cumulative_basis, and apply them to the segment's first pose: by
 * addition for position, by matrix products for rotation. They are const, so they can be called in
 * any order once construction succeeds.
 */
#include "zorvex_sim/bspline_trajectory.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <Eigen/Geometry>

namespace zorvex_sim {

Eigen::Matrix3d rotation_exp(const Eigen::Vector3d& phi) {
  const double angle = phi.norm();
  // Dividing by a tiny angle would give a meaningless axis, so the first-order form I + [phi]x is
  // used here; the terms it drops are around 1e-24, far below double precision.
  if (angle < 1e-12) {
    Eigen::Matrix3d S;
    S << 0, -phi(2), phi(1), phi(2), 0, -phi(0), -phi(1), phi(0), 0;
    return Eigen::Matrix3d::Identity() + S;
  }
  return Eigen::AngleAxisd(angle, phi / angle).toRotationMatrix();
}

Eigen::Vector3d rotation_log(const Eigen::Matrix3d& R) {
  // Through the unit quaternion: well conditioned at every angle, including near 0 and pi.
  Eigen::Quaterniond q(R);
  q.normalize();
  // q and -q are the same rotation. Keeping w non-negative holds the returned angle within [0,
  // pi], so increments take the short way round.
  if (q.w() < 0.0) q.coeffs() = -q.coeffs();
  const Eigen::Vector3d v = q.vec();
  const double s = v.norm();
  // Near the identity 2*atan2(s, w) tends to 2s, so 2v is the limit and the division by s is
  // avoided.
  if (s < 1e-12) return 2.0 * v;
  return 2.0 * std::atan2(s, q.w()) * v / s;
}

namespace {

// Cumulative cubic B-spline basis b~_j(u), j = 1..3, and its first two derivatives in u.
void cumulative_basis(double u, double b[3], double db[3], double ddb[3]) {
  const double u2 = u * u;
  const double u3 = u2 * u;
  // At u = 0 the weights are 5/6, 1/6, 0 and at u = 1 they are 1, 5/6, 1/6. The end of one segment
  // thus matches the start of the next, shifted by one control pose, which keeps the curve
  // continuous.
  b[0] = (5.0 + 3.0 * u - 3.0 * u2 + u3) / 6.0;
  b[1] = (1.0 + 3.0 * u + 3.0 * u2 - 2.0 * u3) / 6.0;
  b[2] = u3 / 6.0;
  db[0] = 0.5 * (1.0 - u) * (1.0 - u);
  db[1] = 0.5 * (1.0 + 2.0 * u - 2.0 * u2);
  db[2] = 0.5 * u2;
  ddb[0] = u - 1.0;
  ddb[1] = 1.0 - 2.0 * u;
  ddb[2] = u;
}

}  // namespace

BSplineTrajectory::BSplineTrajectory(double t0, double dt, std::vector<Eigen::Vector3d> positions,
                                     std::vector<Eigen::Matrix3d> rotations)
    : t0_(t0), dt_(dt), positions_(std::move(positions)), rotations_(std::move(rotations)) {
  if (!std::isfinite(t0) || !std::isfinite(dt) || !(dt > 0.0))
    throw std::invalid_argument("B-spline: knot spacing must be positive and finite");
  // Sizes are read from the members because the parameters have already been moved from. A segment
  // spans four consecutive poses, hence the minimum.
  if (positions_.size() < 4 || positions_.size() != rotations_.size())
    throw std::invalid_argument("B-spline: need at least 4 control poses (got " +
                                std::to_string(positions_.size()) + " positions and " +
                                std::to_string(rotations_.size()) + " rotations)");
  for (std::size_t k = 0; k < positions_.size(); ++k) {
    const Eigen::Matrix3d& R = rotations_[k];
    // A reflection passes the orthogonality test, so the determinant sign is checked as well.
    if (!positions_[k].allFinite() || !R.allFinite() ||
        (R.transpose() * R - Eigen::Matrix3d::Identity()).norm() > 1e-6 || R.determinant() < 0.0)
      throw std::invalid_argument("B-spline: control pose " + std::to_string(k) +
                                  " is not finite or not a rotation");
  }
  // Entry k rotates from control k-1 to control k. Entry 0 stays zero and is not read, since
  // evaluation starts at s + 1.
  increments_.assign(rotations_.size(), Eigen::Vector3d::Zero());
  for (std::size_t k = 1; k < rotations_.size(); ++k)
    increments_[k] = rotation_log(rotations_[k - 1].transpose() * rotations_[k]);
}

// N control poses give N - 3 segments: 6 poses with dt = 0.5 and t0 = 0 end at 1.5.
double BSplineTrajectory::end_time() const {
  return t0_ + dt_ * static_cast<double>(positions_.size() - 3);
}

void BSplineTrajectory::locate(double t, int& segment, double& u) const {
  const int segments = static_cast<int>(positions_.size()) - 3;
  const double x = (t - t0_) / dt_;
  if (!(x > 0.0)) {  // also catches NaN
    segment = 0;
    u = 0.0;
    return;
  }
  // Clamping before the cast keeps huge values out of int and s + 3 inside the control poses. With
  // 3 segments, x = 1.5 gives segment 1, u = 0.5, while x = 4 gives segment 2, u = 1.
  if (x >= segments) {
    segment = segments - 1;
    u = 1.0;
    return;
  }
  segment = std::min(static_cast<int>(std::floor(x)), segments - 1);
  u = x - segment;
}

Eigen::Vector3d BSplineTrajectory::position(double t) const {
  int s;
  double u;
  locate(t, s, u);
  double b[3], db[3], ddb[3];
  cumulative_basis(u, b, db, ddb);
  Eigen::Vector3d p = positions_[s];
  for (int j = 1; j <= 3; ++j)
    p += b[j - 1] * (positions_[s + j] - positions_[s + j - 1]);
  return p;
}

Eigen::Matrix3d BSplineTrajectory::rotation(double t) const {
  int s;
  double u;
  locate(t, s, u);
  double b[3], db[3], ddb[3];
  cumulative_basis(u, b, db, ddb);
  Eigen::Matrix3d R = rotations_[s];
  for (int j = 1; j <= 3; ++j)
    R = R * rotation_exp(b[j - 1] * increments_[s + j]);
  return R;
}

TrajectoryState BSplineTrajectory::evaluate(double t) const {
  int s;
  double u;
  locate(t, s, u);
  double b[3], db[3], ddb[3];
  cumulative_basis(u, b, db, ddb);
  const double inv_dt = 1.0 / dt_;
  // At a clamped end the curve is held still, so its derivatives are zero there.
  const bool clamped = !(t >= t0_ && t <= end_time());

  TrajectoryState st;
  st.timestamp = t;
  st.p_IinG = positions_[s];
  for (int j = 1; j <= 3; ++j) {
    const Eigen::Vector3d delta = positions_[s + j] - positions_[s + j - 1];
    st.p_IinG += b[j - 1] * delta;
    st.v_IinG += db[j - 1] * inv_dt * delta;
    st.a_IinG += ddb[j - 1] * inv_dt * inv_dt * delta;
  }

  // R = R_s A1 A2 A3 with A_j = exp(b_j d_j). Then R^T dR/dt = [w]x with
  // w = A3^T (A2^T (b1' d1) + b2' d2) + b3' d3, all in the body frame.
  Eigen::Matrix3d R = rotations_[s];
  // Multiplying by A^T re-expresses the rate gathered so far in the frame after factor j. The new
  // term needs no such turn, because a rotation leaves its own axis unchanged.
  Eigen::Vector3d w = Eigen::Vector3d::Zero();
  for (int j = 1; j <= 3; ++j) {
    const Eigen::Matrix3d A = rotation_exp(b[j - 1] * increments_[s + j]);
    R = R * A;
    w = A.transpose() * w + db[j - 1] * inv_dt * increments_[s + j];
  }
  st.R_ItoG = R;
  st.w_IinI = w;
  // A NaN time also lands here, since both comparisons fail; it yields the start pose at rest. The
  // exact start and end times keep their spline derivatives.
  if (clamped) {
    st.v_IinG.setZero();
    st.a_IinG.setZero();
    st.w_IinI.setZero();
  }
  return st;
}

}  // namespace zorvex_sim
