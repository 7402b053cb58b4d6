// IMU readings judged at rest: a table of units and scales gone wrong on a simulated resting
// IMU, and the real readings of a resting platform (EuRoC MH_01's ADIS16448) with the same
// faults put in.
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorvex_vio/init/imu_readings_at_rest.hpp"

namespace zorvex_vio {
namespace {

constexpr double kDegree = M_PI / 180.0;
constexpr double kStandardGravity = 9.80665;

/// 2 s of a resting IMU at 200 Hz, tilted, with biases and the white noise the estimator
/// assumes.
std::vector<ImuData> resting_imu(unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const double rate = 200.0;
  const double gyro_sigma = ImuRestBounds().gyro_noise_density * std::sqrt(rate);
  const double accel_sigma = 0.01 * std::sqrt(rate);
  const Eigen::Vector3d gravity = 9.795 * Eigen::Vector3d(0.3, -0.2, 0.93).normalized();
  std::vector<ImuData> samples;
  for (int k = 0; k < 400; ++k) {
    ImuData s;
    s.timestamp = k / rate;
    s.gyro = Eigen::Vector3d(0.004, -0.006, 0.002) +
             gyro_sigma * Eigen::Vector3d(gauss(rng), gauss(rng), gauss(rng));
    s.accel = gravity + Eigen::Vector3d(0.05, -0.03, 0.04) +
              accel_sigma * Eigen::Vector3d(gauss(rng), gauss(rng), gauss(rng));
    samples.push_back(s);
  }
  return samples;
}

using Fault = std::function<void(ImuData&)>;
const Fault kNone = [](ImuData&) {};
const Fault kAccelInG = [](ImuData& s) { s.accel /= kStandardGravity; };
const Fault kAccelInMilliG = [](ImuData& s) { s.accel *= 1000.0 / kStandardGravity; };
const Fault kAccelHalved = [](ImuData& s) { s.accel *= 0.5; };
const Fault kGyroInDegrees = [](ImuData& s) { s.gyro /= kDegree; };

struct Case {
  const char* name;
  Fault fault;
  const char* cause;  ///< "" when the readings pass
};

void expect_judged(const std::vector<ImuData>& clean, const Case& c, const std::string& source) {
  std::vector<ImuData> samples = clean;
  for (ImuData& s : samples)
    c.fault(s);
  const Status status = check_imu_readings_at_rest(samples, ImuRestBounds());
  if (c.cause[0] == '\0') {
    EXPECT_TRUE(status) << source << ", " << c.name << ": " << status.to_string();
  } else {
    EXPECT_EQ(status.code(), StatusCode::kInvalidInput) << source << ", " << c.name;
    EXPECT_NE(status.detail().find(c.cause), std::string::npos)
        << source << ", " << c.name << ": " << status.detail();
  }
}

TEST(ImuReadingsAtRest, NamesTheLikelyCause) {
  const std::vector<Case> cases = {
      {"as specified", kNone, ""},
      {"accelerometer in g", kAccelInG, "accelerometer reads 1.0 m/s^2 at rest: is it in g?"},
      {"accelerometer in milli-g", kAccelInMilliG, "is it in milli-g?"},
      {"accelerometer at half scale", kAccelHalved, "check its units and scale"},
      // The noise the estimator assumes, read in degrees: 57 times the expected spread.
      {"gyroscope in degrees per second", kGyroInDegrees,
       "gyroscope reads 57 times the expected rate: degrees per second?"},
  };
  for (const Case& c : cases)
    expect_judged(resting_imu(3), c, "simulated");
}

TEST(ImuReadingsAtRest, TooFewSamplesPass) {
  std::vector<ImuData> samples = resting_imu(4);
  samples.resize(10);
  for (ImuData& s : samples)
    kAccelInG(s);
  EXPECT_TRUE(check_imu_readings_at_rest(samples, ImuRestBounds()));
}

/// Readings of the recording's IMU between `from` and `to` seconds after its first sample.
std::vector<ImuData> recorded_imu(double from, double to) {
  std::ifstream in(std::string(ZORVEX_SHARED_DATA_DIR) +
                   "/recordings/euroc_MH_01_imu_leica/mav0/imu0/data.csv");
  std::vector<ImuData> samples;
  std::string line;
  double first = -1.0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    double v[7];
    char comma = 0;
    row >> v[0];
    for (int i = 1; i < 7; ++i)
      row >> comma >> v[i];
    const double t = v[0] * 1e-9;
    if (first < 0.0) first = t;
    if (t - first < from || t - first > to) continue;
    ImuData s;
    s.timestamp = t;
    s.gyro = Eigen::Vector3d(v[1], v[2], v[3]);
    s.accel = Eigen::Vector3d(v[4], v[5], v[6]);
    samples.push_back(s);
  }
  return samples;
}

TEST(ImuReadingsAtRest, RealRestingImuPassesAndItsFaultsAreNamed) {
  // The first seconds (the platform on the floor, handled) and a quiet stretch before take-off,
  // where the gyroscope's offset is about 0.08 rad/s.
  for (const auto& [from, to] : {std::pair<double, double>{0.0, 2.0}, {21.0, 25.0}}) {
    const std::vector<ImuData> recorded = recorded_imu(from, to);
    if (recorded.empty()) GTEST_SKIP() << "no recording at " << ZORVEX_SHARED_DATA_DIR;
    const std::string source = "MH_01 from " + std::to_string(from) + " s";
    expect_judged(recorded, {"as recorded", kNone, ""}, source);
    expect_judged(recorded, {"accelerometer in g", kAccelInG, "is it in g?"}, source);
  }
  // The quiet stretch read in degrees per second: its offset alone gives it away.
  expect_judged(recorded_imu(21.0, 25.0),
                {"gyroscope in degrees per second", kGyroInDegrees, "degrees per second?"},
                "MH_01 from 21 s");
}

}  // namespace
}  // namespace zorvex_vio
