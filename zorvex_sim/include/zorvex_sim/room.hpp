#ifndef ZORVEX_SIM_ROOM_HPP
#define ZORVEX_SIM_ROOM_HPP

#include <cstdint>
#include <vector>

#include <Eigen/Core>

namespace zorvex_sim {

class BSplineTrajectory;
class Rng;

/// A point landmark on a surface of the scene, in the global frame G (metres).
struct Landmark {
  std::int64_t id = 0;
  Eigen::Vector3d p_inG = Eigen::Vector3d::Zero();
  /// Unit normal of the surface it lies on, pointing into the room.
  Eigen::Vector3d normal_inG = Eigen::Vector3d::UnitZ();
};

/// Axis-aligned box room in G (z up): floor at min.z, ceiling at max.z. Seen from inside it is
/// convex, so nothing on its surfaces is ever hidden from a viewpoint inside it.
class Room {
 public:
  Room(const Eigen::Vector3d& min_corner, const Eigen::Vector3d& max_corner);

  /// The room of the built-in scenarios: 8 m x 6 m x 3 m, centred on the origin, floor at z = 0.
  static Room default_room();
  /// A box around a trajectory's positions, grown by `horizontal_margin` sideways, `below` down
  /// and `above` up (metres).
  static Room enclosing(const BSplineTrajectory& trajectory, double horizontal_margin = 2.5,
                        double below = 1.0, double above = 1.5);

  const Eigen::Vector3d& min_corner() const { return min_; }
  const Eigen::Vector3d& max_corner() const { return max_; }
  bool contains(const Eigen::Vector3d& p_inG) const;

  /// Landmarks spread uniformly over walls, floor and ceiling with the given density
  /// (landmarks per square metre), ids 0, 1, 2, ...
  std::vector<Landmark> scatter_landmarks(double per_square_metre, Rng& rng) const;

  /// Ray o + s d (d need not be unit) from a point inside the room: the smallest s > 0 where it
  /// meets a surface, or a negative value when it meets none (origin outside, zero direction).
  double ray_cast(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction) const;

 private:
  Eigen::Vector3d min_;
  Eigen::Vector3d max_;
};

}  // namespace zorvex_sim

#endif  // ZORVEX_SIM_ROOM_HPP
