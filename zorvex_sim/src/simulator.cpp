/*
 * Builds a scene, from a named synthetic room walk or a recorded pose file, and plays it into a
 * session. A scene couples a trajectory with a room; the session's IMU samples, ground truth,
 * camera frames and depth images are all evaluated on that one trajectory. The rig with its drawn
 * unit deviations generates the data, while the session's calibration holds what calibrated()
 * leaves of it. The single seed in the options feeds every random part.
 */
#include "zorvex_sim/simulator.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "zorvex_sim/rng.hpp"
#include "zorvex_sim/room_walk.hpp"

namespace zorvex_sim {

Scene builtin_scene(const std::string& name, double duration) {
  RoomWalkOptions o;
  // A little longer than asked, so a session of `duration` seconds fits inside.
  o.duration = duration + 1.0;
  if (name == "room_walk") {
    o.still_duration = 3.5;
  } else if (name == "room_walk_moving") {
    o.still_duration = 0.0;
  } else if (name == "room_walk_stops") {
    o.still_duration = 3.5;
    // 5 s standstills every 12 s, as many as fit.
    for (double start = 12.0; start + 5.0 <= duration; start += 12.0) {
      // A stop has to end within `duration`, not just begin there: 30 s gets stops at 12 s and 24
      // s (the last ends at 29 s), 16 s gets none.
      RoomWalkStop stop;
      stop.start = start;
      stop.duration = 5.0;
      o.stops.push_back(stop);
    }
  } else {
    throw std::invalid_argument("unknown scenario '" + name +
                                "' (known: room_walk, room_walk_moving, room_walk_stops)");
  }
  Scene s;
  s.name = name;
  s.trajectory = make_room_walk(o);
  s.room = Room::default_room();
  return s;
}

Scene recorded_scene(const std::string& path, double knot_spacing, PoseFileFormat format,
                     double max_duration) {
  std::vector<PoseSample> samples = read_pose_file(path, format);
  if (max_duration > 0.0) {
    // Keeps the same extra second as the built-in scenes. The loop leaves at least four samples,
    // even if some lie past the limit.
    const double t_last = samples.front().timestamp + max_duration + 1.0;
    while (samples.size() > 4 && samples.back().timestamp > t_last)
      samples.pop_back();
  }
  if (!(knot_spacing > 0.0)) {
    // Automatic: at least 50 ms and at least two sample periods, so every knot interval holds
    // samples and pose noise gets smoothed.
    const double period = samples.back().timestamp / static_cast<double>(samples.size() - 1);
    // A 10 s file of 101 samples has a period of 0.1 s and gets 0.2 s knots; at 200 Hz two periods
    // are only 10 ms, so the 50 ms floor applies.
    knot_spacing = std::max(0.05, 2.0 * period);
  }
  FitResult fit = fit_bspline_trajectory(samples, knot_spacing);
  // The default room only fills the slot: the enclosing room is built from the trajectory, which
  // has just been moved into the scene.
  Scene s{path, std::move(fit.trajectory), Room::default_room(), fit.residual};
  s.room = Room::enclosing(s.trajectory);
  return s;
}

Session simulate_session(const Scene& scene, const SimulationOptions& o) {
  if (!std::isfinite(o.camera_rate) || !(o.camera_rate > 0.0) || o.camera_rate > 1000.0)
    throw std::invalid_argument("simulation: camera rate must be in (0, 1000] Hz");
  // A duration of zero or less is accepted and means the whole trajectory.
  if (!std::isfinite(o.duration) || !std::isfinite(o.first_frame_delay) ||
      o.first_frame_delay < 0.0 || o.depth_every < 0)
    throw std::invalid_argument("simulation: duration, frame delay and depth interval invalid");
  o.rig.validate();
  const BSplineTrajectory& traj = scene.trajectory;
  // Keep jittered sensor sample times inside the curve, where its derivatives are defined.
  const double margin = o.imu.separate_sample_times ? o.imu.sample_time_jitter : 0.0;
  const double t_begin = traj.start_time() + margin;
  double t_end = traj.end_time() - margin;
  if (o.duration > 0.0 && t_begin + o.duration < t_end) t_end = t_begin + o.duration;
  if (!(t_end > t_begin)) throw std::invalid_argument("simulation: trajectory too short");

  StereoRig rig = o.rig;
  if (o.draw_unit) draw_unit(rig, o.seed);
  Session s;
  s.truth.rig = rig;
  Calibration& c = s.calibration;
  // calibrated() resets the unit's IMU rotation, IMU offset and time offset, so those errors
  // appear in truth.rig but not in the calibration.
  c.rig = rig.calibrated();
  c.imu_rate = o.imu.rate;
  c.camera_rate = o.camera_rate;
  c.gravity = o.imu.gravity;
  c.imu_noise = o.imu.noise;
  c.pixel_noise = o.tracks.pixel_noise;
  c.seed = o.seed;
  c.source = scene.name;

  std::vector<ImuBiasTruth> biases;
  simulate_imu(traj, t_begin, t_end, o.imu, o.seed, s.imu, biases);
  s.ground_truth.reserve(s.imu.size());
  for (std::size_t k = 0; k < s.imu.size(); ++k) {
    // Evaluated at the sample's own timestamp; biases[k] belongs to the same sample, so one index
    // serves all three lists.
    const TrajectoryState st = traj.evaluate(s.imu[k].data.timestamp);
    GroundTruthSample g;
    g.timestamp = s.imu[k].data.timestamp;
    g.q_GtoI = jpl_quaternion(st.R_ItoG.transpose());
    g.p_IinG = st.p_IinG;
    g.v_IinG = st.v_IinG;
    g.bias_gyro = biases[k].gyro;
    g.bias_accel = biases[k].accel;
    s.ground_truth.push_back(g);
  }

  Rng landmark_rng(o.seed, 4);
  s.landmarks = scene.room.scatter_landmarks(o.landmark_density, landmark_rng);
  const DepthModel depth(rig, scene.room, o.depth, splitmix64(o.seed ^ 0xd3e7ULL));
  TrackSimulator tracks(rig, s.landmarks, depth, o.tracks, o.seed);
  const double frame_dt = 1.0 / o.camera_rate;
  for (std::uint64_t k = 0;; ++k) {
    // Computed from k instead of summed frame by frame, so rounding errors do not build up over a
    // long session.
    const double t = t_begin + o.first_frame_delay + static_cast<double>(k) * frame_dt;
    if (t > t_end) break;
    const TrajectoryState st = traj.evaluate(t);
    s.frames.push_back(tracks.next_frame(t, st, k));
    // The camera's clock: exposed at IMU time t, stamped t - offset.
    s.frames.back().data.timestamp = t - rig.unit.time_offset;
    // With depth_every = 3, frames 0, 3 and 6 get an image. Zero turns images off and is tested
    // first, which keeps the modulo from dividing by zero.
    if (o.depth_every > 0 && k % static_cast<std::uint64_t>(o.depth_every) == 0)
      s.depth_images.push_back({s.frames.size() - 1, depth.render(tracks.left_camera_pose(st), k)});
  }
  return s;
}

}  // namespace zorvex_sim
