/*
 * Judges from IMU samples of a presumed standstill whether their units and scale are plausible.
 * One pass takes the means, a second the spreads about them; then the accelerometer's mean
 * magnitude, its spread, the gyroscope's noise and its mean rate are tested in that order. Ok also
 * covers runs that cannot be judged: too few samples, no time span, or a specific force that
 * varies too much.
 */
#include "zorvex_vio/init/imu_readings_at_rest.hpp"

#include <cmath>

#include <Eigen/Core>

namespace zorvex_vio {

namespace {

constexpr double kRadiansPerDegree = M_PI / 180.0;
constexpr std::size_t kMinSamples = 20;

}  // namespace

Status check_imu_readings_at_rest(const std::vector<ImuData>& samples,
                                  const ImuRestBounds& bounds) {
  const std::size_t n = samples.size();
  if (n < kMinSamples) return Status::Ok();
  const double span = samples.back().timestamp - samples.front().timestamp;
  // Written as a negation so that a NaN span ends here too; the rate below divides by it.
  if (!(span > 0.0)) return Status::Ok();

  Eigen::Vector3d accel_mean = Eigen::Vector3d::Zero();
  Eigen::Vector3d gyro_mean = Eigen::Vector3d::Zero();
  for (const ImuData& s : samples) {
    accel_mean += s.accel;
    gyro_mean += s.gyro;
  }
  accel_mean /= static_cast<double>(n);
  gyro_mean /= static_cast<double>(n);
  double gyro_sum_sq = 0.0;
  double accel_sum_sq = 0.0;
  for (const ImuData& s : samples) {
    gyro_sum_sq += (s.gyro - gyro_mean).squaredNorm();
    accel_sum_sq += (s.accel - accel_mean).squaredNorm();
  }
  // Summed over the three axes, unlike the per-axis gyroscope spread: 0.1 m/s^2 on each axis gives
  // about 0.17 here.
  const double accel_spread = std::sqrt(accel_sum_sq / static_cast<double>(n - 1));
  // Per-axis standard deviation of the readings, against the per-sample noise the density
  // gives at the readings' rate.
  const double gyro_spread = std::sqrt(gyro_sum_sq / (3.0 * static_cast<double>(n - 1)));
  // n samples span n - 1 intervals: 201 samples over 1 s make 200 Hz, where a density d gives an
  // expected spread of about 14.1 d.
  const double rate = static_cast<double>(n - 1) / span;
  const double expected_spread = bounds.gyro_noise_density * std::sqrt(rate);

  const double g = bounds.gravity_magnitude;
  const double accel = accel_mean.norm();
  // The mean has to be tested before the spread: readings in milli-g carry about 102 times the
  // noise they have in m/s^2, which could exceed max_accel_spread and end in Ok as if the platform
  // had moved.
  if (std::abs(accel - g) > bounds.accel_tolerance * g) {
    if (std::abs(accel - 1.0) <= bounds.accel_tolerance) {
      return Status::Error(
          StatusCode::kInvalidInput,
          describe_fixed(1, "accelerometer reads ", accel, " m/s^2 at rest: is it in g?"));
    }
    if (std::abs(accel - 1000.0) <= 1000.0 * bounds.accel_tolerance) {
      return Status::Error(
          StatusCode::kInvalidInput,
          describe_fixed(1, "accelerometer reads ", accel, " m/s^2 at rest: is it in milli-g?"));
    }
    return Status::Error(
        StatusCode::kInvalidInput,
        describe_fixed(2, "accelerometer reads ", accel, " m/s^2 at rest where gravity is ", g,
                       " m/s^2: check its units and scale"));
  }
  // Images can look still while the platform moves (short tracks, a slow turn): a specific
  // force that varies says it did not rest.
  if (accel_spread > bounds.max_accel_spread) return Status::Ok();
  const double ratio = gyro_spread / expected_spread;
  // Readings in degrees per second inflate the noise, and with it this ratio, by about 57.3.
  if (ratio > bounds.gyro_spread_ratio) {
    return Status::Error(StatusCode::kInvalidInput,
                         describe_fixed(0, "gyroscope reads ", ratio,
                                        " times the expected rate: degrees per second?") +
                             describe(" (spread ", gyro_spread, " rad/s per axis at rest, ",
                                      expected_spread, " expected)"));
  }
  // A constant rate leaves no trace in the spread, which is taken about the mean, so the mean
  // needs its own bound.
  const double offset = gyro_mean.norm();
  if (offset > bounds.max_gyro_offset) {
    return Status::Error(
        StatusCode::kInvalidInput,
        describe("gyroscope reads ", offset, " rad/s at rest, more than any gyroscope's offset (",
                 bounds.max_gyro_offset, " rad/s, ", bounds.max_gyro_offset / kRadiansPerDegree,
                 " deg/s): degrees per second?"));
  }
  return Status::Ok();
}

}  // namespace zorvex_vio
