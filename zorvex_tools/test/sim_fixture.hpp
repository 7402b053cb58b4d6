#ifndef ZORVEX_TOOLS_TEST_SIM_FIXTURE_HPP
#define ZORVEX_TOOLS_TEST_SIM_FIXTURE_HPP

// Shared pieces of the estimator's end-to-end tests on simulated sessions.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorvex_sim/session.hpp"
#include "zorvex_sim/simulator.hpp"
#include "zorvex_vio/state/quat_ops.hpp"
#include "zorvex_vio/state/state.hpp"

// End-to-end tests run fewer seeds under AddressSanitizer.
#include "under_asan.hpp"

namespace zorvex_tools::testing {

/// Number of seeds to run: the positive integer in environment variable `variable`, or
/// `default_count`.
inline int seed_count_from_environment(const char* variable, int default_count) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return default_count;
  const int n = std::atoi(value);
  return n > 0 ? n : default_count;
}

/// `count` simulation seeds first, first + step, ...: the cases of a test over seeds.
inline std::vector<std::uint64_t> seeds(std::uint64_t first, std::uint64_t step, int count) {
  std::vector<std::uint64_t> out;
  for (int k = 0; k < count; ++k)
    out.push_back(first + step * static_cast<std::uint64_t>(k));
  return out;
}

/// Names a case over seeds after its seed ("seed_11"), so that a failing seed can be run alone
/// with --gtest_filter and named in a report.
struct SeedName {
  std::string operator()(const ::testing::TestParamInfo<std::uint64_t>& info) const {
    return "seed_" + std::to_string(info.param);
  }
};

/// Real EuRoC V1_02 ground truth beside the repository (empty when absent).
inline std::string v1_02_path() {
  const std::string path =
      std::string(ZORVEX_SHARED_DATA_DIR) + "/trajectories/euroc_V1_02_state_groundtruth.csv";
  return std::ifstream(path) ? path : std::string();
}

/// The V1_02 motion fitted once per test program (the fit is the slow part).
inline const zorvex_sim::Scene& v1_02_scene() {
  static const zorvex_sim::Scene scene = zorvex_sim::recorded_scene(v1_02_path(), 0.0);
  return scene;
}

#define ZORVEX_REQUIRE_V1_02()                                                          \
  if (zorvex_tools::testing::v1_02_path().empty()) {                                    \
    GTEST_SKIP() << "EuRoC V1_02 ground truth not found under " ZORVEX_SHARED_DATA_DIR; \
  }

/// A session of `duration` seconds of `scene` with the simulator's defaults and `seed`.
inline zorvex_sim::Session simulate(const zorvex_sim::Scene& scene, std::uint64_t seed,
                                    double duration) {
  zorvex_sim::SimulationOptions options;
  options.seed = seed;
  options.duration = duration;
  return zorvex_sim::simulate_session(scene, options);
}

/// Puts the true IMU state of `truth` into the filter state (estimate and first estimate).
inline void set_true_state(zorvex_vio::State& state, const zorvex_sim::GroundTruthSample& truth) {
  Eigen::Matrix<double, 16, 1> x;
  x << truth.q_GtoI, truth.p_IinG, truth.v_IinG, truth.bias_gyro, truth.bias_accel;
  state.imu->set_estimate(x);
  state.imu->set_first_estimate(x);
  state.timestamp = truth.timestamp;
}

/// Orientation error (degrees) between a JPL q_GtoI estimate and the truth.
inline double orientation_error_deg(const Eigen::Vector4d& q_est, const Eigen::Vector4d& q_true) {
  const Eigen::Matrix3d dR =
      zorvex_vio::quat_to_rotation(q_est) * zorvex_vio::quat_to_rotation(q_true).transpose();
  return zorvex_vio::so3_log(dR).norm() * 180.0 / 3.14159265358979323846;
}

/// The 15-dimensional IMU error state truth - estimate in the filter's convention:
/// dtheta with R_true = exp(-[dtheta]x) R_est (left error, IMU frame), then dp, dv, db_g, db_a.
inline Eigen::Matrix<double, 15, 1> imu_error(const zorvex_vio::IMU& estimate,
                                              const zorvex_sim::GroundTruthSample& truth) {
  Eigen::Matrix<double, 15, 1> e;
  e.head<3>() = -zorvex_vio::so3_log(zorvex_vio::quat_to_rotation(truth.q_GtoI) *
                                     estimate.rotation().transpose());
  e.segment<3>(3) = truth.p_IinG - estimate.pos();
  e.segment<3>(6) = truth.v_IinG - estimate.vel();
  e.segment<3>(9) = truth.bias_gyro - estimate.bias_g();
  e.segment<3>(12) = truth.bias_accel - estimate.bias_a();
  return e;
}

}  // namespace zorvex_tools::testing

#endif  // ZORVEX_TOOLS_TEST_SIM_FIXTURE_HPP
