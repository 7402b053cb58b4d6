/*
 * Generates gyroscope and accelerometer samples along a trajectory, with white noise, randomly
 * walking biases and optional separate sample times. Options are checked before the output vectors
 * are cleared, so a rejected call leaves them untouched. The noise and the timing jitter draw from
 * separate generators, so enabling jitter does not shift the noise sequence.
 */
#include "zorvex_sim/imu_simulator.hpp"

#include <cmath>
#include <stdexcept>

#include "zorvex_sim/bspline_trajectory.hpp"
#include "zorvex_sim/rng.hpp"

namespace zorvex_sim {

void simulate_imu(const BSplineTrajectory& trajectory, double t_begin, double t_end,
                  const ImuOptions& o, std::uint64_t seed, std::vector<ImuSample>& samples,
                  std::vector<ImuBiasTruth>& biases) {
  const ImuNoise& n = o.noise;
  if (!std::isfinite(o.rate) || !(o.rate > 0.0) || o.rate > 100000.0)
    throw std::invalid_argument("IMU: rate must be in (0, 100000] Hz");
  if (!(n.gyro_noise >= 0) || !(n.gyro_bias_walk >= 0) || !(n.accel_noise >= 0) ||
      !(n.accel_bias_walk >= 0) ||
      !std::isfinite(n.gyro_noise + n.gyro_bias_walk + n.accel_noise + n.accel_bias_walk))
    throw std::invalid_argument("IMU: noise densities must be finite and non-negative");
  if (!std::isfinite(o.gravity) || !o.initial_gyro_bias.allFinite() ||
      !o.initial_accel_bias.allFinite() || !std::isfinite(o.sample_time_jitter) ||
      o.sample_time_jitter < 0.0)
    throw std::invalid_argument("IMU: gravity, initial biases and jitter must be finite");
  if (!(t_end >= t_begin)) throw std::invalid_argument("IMU: empty time range");

  const double dt = 1.0 / o.rate;
  // White noise grows with the sample rate, while a bias step shrinks with it. At 200 Hz, sqrt(dt)
  // is 0.0707, so a density of 0.001 gives 0.0141 per sample and a walk of 0.001 gives 0.0000707
  // per step.
  const double sg = n.gyro_noise / std::sqrt(dt), sa = n.accel_noise / std::sqrt(dt);
  const double wg = n.gyro_bias_walk * std::sqrt(dt), wa = n.accel_bias_walk * std::sqrt(dt);
  const Eigen::Vector3d gravity(0.0, 0.0, o.gravity);
  Rng noise(seed, 1);
  Rng timing(seed, 2);
  // One draw per statement, so that a seed gives the same noise whatever order a compiler
  // evaluates a call's arguments in (z first: the order earlier sessions were made with).
  auto normal3 = [&noise]() {
    const double z = noise.normal();
    const double y = noise.normal();
    const double x = noise.normal();
    return Eigen::Vector3d(x, y, z);
  };

  // Both ends are sampled: 0.5 s at 200 Hz gives 101 samples. The 1e-9 keeps rounding just below a
  // whole number from losing the last one.
  const std::size_t count =
      static_cast<std::size_t>(std::floor((t_end - t_begin) * o.rate + 1e-9)) + 1;
  samples.clear();
  biases.clear();
  samples.reserve(count);
  biases.reserve(count);
  Eigen::Vector3d bg = o.initial_gyro_bias, ba = o.initial_accel_bias;
  for (std::size_t k = 0; k < count; ++k) {
    // Computed from k, not by repeated addition, so rounding error does not build up over a long
    // run.
    const double t = t_begin + static_cast<double>(k) * dt;
    ImuSample s;
    s.gyro_time = s.accel_time = s.data.timestamp = t;
    if (o.separate_sample_times) {
      // Whole nanoseconds, like the device clock; the stamp is their truncated mean.
      const std::int64_t tn = std::llround(t * 1e9);
      const std::int64_t jg = std::llround(timing.uniform(-1.0, 1.0) * o.sample_time_jitter * 1e9);
      const std::int64_t ja = std::llround(timing.uniform(-1.0, 1.0) * o.sample_time_jitter * 1e9);
      s.gyro_time = static_cast<double>(tn + jg) * 1e-9;
      s.accel_time = static_cast<double>(tn + ja) * 1e-9;
      s.data.timestamp = static_cast<double>((2 * tn + jg + ja) / 2) * 1e-9;
    }
    const TrajectoryState g = trajectory.evaluate(s.gyro_time);
    const TrajectoryState a = o.separate_sample_times ? trajectory.evaluate(s.accel_time) : g;
    // The draw order per sample is gyro noise, accelerometer noise, gyro bias, accelerometer bias.
    // Reordering these statements changes the output for a given seed.
    s.data.gyro = g.w_IinI + bg + sg * normal3();
    // An accelerometer senses acceleration plus the reaction to gravity, so a level body at rest
    // reads +gravity on z.
    s.data.accel = a.R_ItoG.transpose() * (a.a_IinG + gravity) + ba + sa * normal3();
    samples.push_back(s);
    // Stored before the walk step, so the truth is the bias this sample contains; the first entry
    // equals the initial biases.
    biases.push_back({bg, ba});
    bg += wg * normal3();
    ba += wa * normal3();
  }
}

}  // namespace zorvex_sim
