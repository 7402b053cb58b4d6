#ifndef ZORVEX_VIO_PROPAGATION_FAST_PREDICTION_HPP
#define ZORVEX_VIO_PROPAGATION_FAST_PREDICTION_HPP

#include <cstdint>
#include <memory>

#include <Eigen/Core>

#include "imu_model.hpp"
#include "zorvex_vio/propagation/propagator.hpp"

namespace zorvex_vio {

/// One revision of the filter state as the IMU-rate prediction sees it. Immutable once
/// published, so the prediction can use it while the filter already works on the next one.
struct Propagator::PredictionBase {
  explicit PredictionBase(const State& state);

  /// State::revision() it was taken at.
  std::uint64_t revision;
  /// State time (camera clock, s) and the camera-IMU time offset t_d (s) in force.
  double time;
  double time_offset;
  /// IMU estimate (q_GtoI, p_IinG, v_IinG, b_g, b_a) and its 15 x 15 marginal covariance.
  Eigen::Matrix<double, 16, 1> imu_estimate;
  Eigen::Matrix<double, 15, 15> imu_covariance;
  /// IMU intrinsics of the state.
  internal::ImuModel model;
};

/// The prediction carried from one call to the next: it continues from where the previous
/// call ended as long as it started from the latest published base.
struct Propagator::RunningPrediction {
  std::shared_ptr<const PredictionBase> base;
  /// IMU time (s) the prediction has reached.
  double imu_time;
  /// JPL q_GtoI, p_IinG and v_IinG (m, m/s) at `imu_time`, and the 15 x 15 covariance of
  /// (dtheta, dp, dv, db_g, db_a).
  Eigen::Vector4d q;
  Eigen::Vector3d p;
  Eigen::Vector3d v;
  Eigen::Matrix<double, 15, 15> P;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_PROPAGATION_FAST_PREDICTION_HPP
