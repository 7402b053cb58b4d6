/*
 * Builds a walking trajectory around a closed loop, with an optional still start and stops on the
 * way. After checking the options it steps through the control points in time order, advancing the
 * loop angle by numerical integration so that ground speed follows the pace. The same pace scales
 * the gait and gaze oscillations, so they fade out whenever walking stops. The resulting poses
 * become the spline's control points.
 */
#include "zorvex_sim/room_walk.hpp"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <Eigen/Geometry>

namespace zorvex_sim {

namespace {

// C2 ramp from 0 (x <= 0) to 1 (x >= 1).
double smooth_ramp(double x) {
  // The clamps matter because the polynomial leaves [0, 1] outside this range. Halfway, x = 0.5
  // gives 0.125 * 4 = 0.5.
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  return x * x * x * (10.0 - 15.0 * x + 6.0 * x * x);
}

// Loop through the room as a function of its angle parameter phi (radians).
Eigen::Vector2d loop_point(double phi) {
  // The radius factor stays within 0.82 to 1.18, so |x| is below 2.72 m and |y| below 1.89 m.
  const double r = 1.0 + 0.12 * std::sin(2.0 * phi + 0.4) + 0.06 * std::sin(3.0 * phi);
  return {2.3 * r * std::cos(phi), 1.6 * r * std::sin(phi)};
}

// Share of the full walking pace at time t: the start ramp times one dip to zero per stop.
double pace(double t, double t_move, double ramp_time, const std::vector<RoomWalkStop>& stops) {
  // Factors multiply, so overlapping ramps of neighbouring stops stay continuous. A stop at 10 s
  // lasting 2 s with a 1 s ramp gives 0.5 at 9.5 s, zero from 10 to 12 s and 0.5 again at 12.5 s.
  double rho = smooth_ramp((t - t_move) / ramp_time);
  for (const RoomWalkStop& s : stops) {
    const double end = s.start + s.duration;
    if (t < s.start) {
      rho *= 1.0 - smooth_ramp((t - (s.start - s.ramp)) / s.ramp);
    } else if (t <= end) {
      rho = 0.0;
    } else {
      rho *= smooth_ramp((t - end) / s.ramp);
    }
  }
  return rho;
}

}  // namespace

BSplineTrajectory make_room_walk(const RoomWalkOptions& o) {
  if (!std::isfinite(o.duration) || !(o.duration > 0.0) || o.duration > 36000.0 ||
      !std::isfinite(o.still_duration) || o.still_duration < 0.0 || !std::isfinite(o.speed) ||
      !(o.speed > 0.0) || o.speed > 5.0 || !std::isfinite(o.knot_spacing) ||
      !(o.knot_spacing >= 0.005) || o.knot_spacing > 1.0)
    throw std::invalid_argument(
        "room walk: duration in (0, 36000] s, still duration >= 0, speed in (0, 5] m/s and "
        "knot spacing in [0.005, 1] s are required");
  double previous_end = 0.0;
  for (const RoomWalkStop& s : o.stops) {
    if (!std::isfinite(s.start) || !std::isfinite(s.duration) || !std::isfinite(s.ramp) ||
        !(s.duration > 0.0) || !(s.ramp > 0.0) || s.start < previous_end + s.ramp)
      throw std::invalid_argument(
          "room walk: stops need a positive duration and ramp and must follow each other "
          "(each starting at least its ramp after the previous one ends)");
    previous_end = s.start + s.duration;
  }
  const double dt = o.knot_spacing;
  // Motion starts two knots after the still period so the spline is exactly still until then.
  const bool still = o.still_duration > 0.0;
  // Without a still period the start lies so far back that the start ramp is already 1 at the
  // first control point.
  const double t_move = still ? o.still_duration + 2.0 * dt : -1e9;
  const double ramp_time = 1.5;
  // Control points run from one knot before time 0 to at least one past the end: 10 s at 0.1 s
  // spacing gives 103, the last at 10.1 s.
  const int n = static_cast<int>(std::ceil(o.duration / dt)) + 3;

  // Integrate the loop parameter so the walking speed follows the ramp (fine steps).
  std::vector<Eigen::Vector3d> positions(n);
  std::vector<Eigen::Matrix3d> rotations(n);
  double phi = 0.0;
  double t_phi = -dt;
  const double h = 0.001;
  for (int k = 0; k < n; ++k) {
    const double t = (k - 1) * dt;  // time of control point k
    // Carries phi on from the previous control point; the tolerance avoids a sliver step caused by
    // rounding.
    while (t_phi + 1e-12 < t) {
      const double step = std::min(h, t - t_phi);
      const double tm = t_phi + 0.5 * step;
      const double rho = pace(tm, t_move, ramp_time, o.stops);
      // Metres of path per radian, by central difference. Dividing by it keeps the speed even: 1
      // m/s at 2 m/rad advances phi by 0.0005 in 1 ms.
      const double ds = (loop_point(phi + 1e-6) - loop_point(phi - 1e-6)).norm() / 2e-6;
      phi += rho * o.speed / ds * step;
      t_phi += step;
    }
    const double rho = pace(t, t_move, ramp_time, o.stops);
    const double tw = t - (still ? t_move : 0.0);  // time since walking began
    const Eigen::Vector2d xy = loop_point(phi);
    const Eigen::Vector2d tangent = (loop_point(phi + 1e-4) - loop_point(phi - 1e-4)).normalized();
    const Eigen::Vector2d left(-tangent.y(), tangent.x());
    const double step_hz = 1.8;  // steps per second
    const double bob = 0.015 * std::sin(2.0 * M_PI * step_hz * tw);
    const double sway = 0.02 * std::sin(M_PI * step_hz * tw);
    const Eigen::Vector2d pos = xy + rho * sway * left;
    positions[k] = Eigen::Vector3d(pos.x(), pos.y(), 1.35 + rho * bob);

    // The jump of atan2 at pi is harmless, since the angle only enters a rotation matrix.
    const double heading = std::atan2(tangent.y(), tangent.x());
    const double yaw =
        heading + rho * (0.45 * std::sin(0.31 * tw) + 0.12 * std::sin(1.07 * tw + 0.5));
    const double pitch =
        rho * (0.08 * std::sin(0.53 * tw + 1.0) + 0.02 * std::sin(2.0 * M_PI * step_hz * tw));
    const double roll =
        rho * (0.05 * std::sin(0.71 * tw + 2.0) + 0.015 * std::sin(M_PI * step_hz * tw));
    rotations[k] = (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
                    Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
                    Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
                       .toRotationMatrix();
  }
  return BSplineTrajectory(0.0, dt, std::move(positions), std::move(rotations));
}

}  // namespace zorvex_sim
