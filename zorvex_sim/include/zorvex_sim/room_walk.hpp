#ifndef ZORVEX_SIM_ROOM_WALK_HPP
#define ZORVEX_SIM_ROOM_WALK_HPP

#include <vector>

#include "zorvex_sim/bspline_trajectory.hpp"

namespace zorvex_sim {

/// A standstill in the middle of a walk: the walker slows down over the `ramp` seconds before
/// `start`, holds exactly still on [start, start + duration] and speeds up again over the
/// `ramp` seconds after it.
struct RoomWalkStop {
  double start = 0.0;     ///< s
  double duration = 5.0;  ///< s
  double ramp = 1.5;      ///< s
};

struct RoomWalkOptions {
  double duration = 60.0;  ///< s of trajectory from t = 0
  /// s of exact standstill at the start (0: already walking at full pace at t = 0).
  double still_duration = 3.5;
  double speed = 0.8;          ///< m/s, walking pace once under way
  double knot_spacing = 0.05;  ///< s
  /// Standstills after the start, in increasing time, not overlapping (none by default).
  std::vector<RoomWalkStop> stops;
};

/// A person walking with a handheld camera around the default room (see Room::default_room):
/// a wobbly loop at about 1.35 m height with step bounce and sway, the device yawing to look
/// around and pitching and rolling by a few degrees. The IMU axes are x forward, y left, z up.
/// With still_duration > 0 the device holds exactly still on [0, still_duration], then speeds
/// up smoothly (all motion continuous). Each stop brings the walk (pace, bounce, sway and the
/// looking around) smoothly to an exact standstill and back. Throws std::invalid_argument for
/// bad options.
BSplineTrajectory make_room_walk(const RoomWalkOptions& options);

}  // namespace zorvex_sim

#endif  // ZORVEX_SIM_ROOM_WALK_HPP
