/*
 * Models a room as an axis-aligned box whose walls carry landmarks and stop rays. The constructor
 * rejects degenerate boxes, so the other methods can rely on finite corners with min below max.
 * Both factories go through it, and ray casting depends on the strict inside test.
 */
#include "zorvex_sim/room.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "zorvex_sim/bspline_trajectory.hpp"
#include "zorvex_sim/rng.hpp"

namespace zorvex_sim {

Room::Room(const Eigen::Vector3d& min_corner, const Eigen::Vector3d& max_corner)
    : min_(min_corner), max_(max_corner) {
  if (!min_.allFinite() || !max_.allFinite() || !((max_ - min_).minCoeff() > 0.1))
    throw std::invalid_argument("room: corners must be finite and at least 0.1 m apart");
}

Room Room::default_room() {
  return Room({-4.0, -3.0, 0.0}, {4.0, 3.0, 3.0});
}

Room Room::enclosing(const BSplineTrajectory& trajectory, double horizontal_margin, double below,
                     double above) {
  // Starts as an inverted box, so the first sample sets both corners. With no samples it stays
  // infinite and the constructor throws.
  Eigen::Vector3d lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
  Eigen::Vector3d hi = -lo;
  const double step = 0.05;
  // The 1e-9 slack keeps rounding in t from dropping the sample at the end time.
  for (double t = trajectory.start_time(); t <= trajectory.end_time() + 1e-9; t += step) {
    const Eigen::Vector3d p = trajectory.position(t);
    lo = lo.cwiseMin(p);
    hi = hi.cwiseMax(p);
  }
  lo -= Eigen::Vector3d(horizontal_margin, horizontal_margin, below);
  hi += Eigen::Vector3d(horizontal_margin, horizontal_margin, above);
  return Room(lo, hi);
}

// Strict on both sides: a point exactly on a wall is outside, and NaN gives false.
bool Room::contains(const Eigen::Vector3d& p) const {
  return (p.array() > min_.array()).all() && (p.array() < max_.array()).all();
}

std::vector<Landmark> Room::scatter_landmarks(double per_square_metre, Rng& rng) const {
  if (!std::isfinite(per_square_metre) || per_square_metre < 0.0)
    throw std::invalid_argument("room: landmark density must be finite and non-negative");
  std::vector<Landmark> out;
  const Eigen::Vector3d size = max_ - min_;
  const double total =
      2.0 * (size.x() * size.y() + size.y() * size.z() + size.z() * size.x()) * per_square_metre;
  if (total > 5e6)
    throw std::invalid_argument("room: " + std::to_string(total) +
                                " landmarks asked for (room too large or density too high; at "
                                "most 5 million)");
  // Six faces: fixed axis, at min (normal +axis) or at max (normal -axis).
  for (int axis = 0; axis < 3; ++axis) {
    const int a = (axis + 1) % 3;
    const int b = (axis + 2) % 3;
    const double area = size(a) * size(b);
    // Rounded per face: at density 10 the default room's 6 x 3 m wall gets 180 landmarks, and a
    // face expecting under 0.5 gets none.
    const std::size_t count = static_cast<std::size_t>(std::llround(area * per_square_metre));
    for (int side = 0; side < 2; ++side) {
      for (std::size_t i = 0; i < count; ++i) {
        Landmark l;
        l.id = static_cast<std::int64_t>(out.size());
        l.p_inG(axis) = side == 0 ? min_(axis) : max_(axis);
        l.p_inG(a) = rng.uniform(min_(a), max_(a));
        l.p_inG(b) = rng.uniform(min_(b), max_(b));
        l.normal_inG = Eigen::Vector3d::Zero();
        l.normal_inG(axis) = side == 0 ? 1.0 : -1.0;
        out.push_back(l);
      }
    }
  }
  return out;
}

// Returns the distance in multiples of d's length, or -1 for an origin not strictly inside or a
// zero direction. In the default room, from (0, 0, 1) along (1, 0, -0.5), x gives 4 and z gives 2,
// so the result is 2.
double Room::ray_cast(const Eigen::Vector3d& o, const Eigen::Vector3d& d) const {
  if (!contains(o)) return -1.0;
  double best = std::numeric_limits<double>::infinity();
  for (int axis = 0; axis < 3; ++axis) {
    if (d(axis) > 0.0) best = std::min(best, (max_(axis) - o(axis)) / d(axis));
    if (d(axis) < 0.0) best = std::min(best, (min_(axis) - o(axis)) / d(axis));
  }
  return std::isfinite(best) ? best : -1.0;
}

}  // namespace zorvex_sim
