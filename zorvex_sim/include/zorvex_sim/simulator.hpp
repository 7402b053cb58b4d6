#ifndef ZORVEX_SIM_SIMULATOR_HPP
#define ZORVEX_SIM_SIMULATOR_HPP

#include <cstdint>
#include <string>

#include "zorvex_sim/bspline_trajectory.hpp"
#include "zorvex_sim/depth_model.hpp"
#include "zorvex_sim/imu_simulator.hpp"
#include "zorvex_sim/recorded_trajectory.hpp"
#include "zorvex_sim/room.hpp"
#include "zorvex_sim/session.hpp"
#include "zorvex_sim/stereo_rig.hpp"
#include "zorvex_sim/track_simulator.hpp"

namespace zorvex_sim {

/// Motion and surroundings of a session.
struct Scene {
  std::string name;
  BSplineTrajectory trajectory;
  Room room = Room::default_room();
  /// Residual of the curve fit for recorded motion (samples == 0 for built-in scenarios).
  FitResidual fit;
};

/// Built-in scenes: "room_walk" (starts with 3.5 s standing still), "room_walk_moving"
/// (walking from the first instant) and "room_walk_stops" (as room_walk, plus 5 s of exact
/// standstill from 12 s, 24 s, 36 s ... as far as `duration` allows, each entered and left over
/// 1.5 s). Throws std::invalid_argument for an unknown name.
Scene builtin_scene(const std::string& name, double duration);

/// Recorded motion from a EuRoC state/pose CSV or a TUM pose file, fitted with the given knot
/// spacing (s; <= 0 picks max(0.05 s, two sample periods)), in a room that encloses it. With
/// `max_duration` > 0 only the first max_duration + 1 s of the recording are fitted.
Scene recorded_scene(const std::string& path, double knot_spacing,
                     PoseFileFormat format = PoseFileFormat::kAuto, double max_duration = 0.0);

struct SimulationOptions {
  std::uint64_t seed = 1;
  /// Seconds of session from the start of the trajectory; <= 0 or longer than the trajectory:
  /// all of it.
  double duration = 60.0;
  double camera_rate = 20.0;          ///< Hz
  double first_frame_delay = 0.0125;  ///< s after the first IMU reading
  double landmark_density = 25.0;     ///< landmarks per square metre of room surface
  /// Render and keep the depth image of every n-th frame (0: none).
  int depth_every = 0;
  ImuOptions imu;
  /// The unit's design; with `draw_unit` the session is recorded by one unit built from it
  /// within factory tolerances (zorvex_sim::draw_unit with `seed`), otherwise by the rig as is.
  StereoRig rig;
  bool draw_unit = false;
  DepthOptions depth;
  TrackOptions tracks;
};

/// Generates a whole session: IMU readings, tracked stereo features per frame, ground truth at
/// every reading and the landmark map. Deterministic for a given seed. Throws
/// std::invalid_argument for out-of-range options.
Session simulate_session(const Scene& scene, const SimulationOptions& options);

}  // namespace zorvex_sim

#endif  // ZORVEX_SIM_SIMULATOR_HPP
