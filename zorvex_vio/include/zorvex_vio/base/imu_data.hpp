#ifndef ZORVEX_VIO_BASE_IMU_DATA_HPP
#define ZORVEX_VIO_BASE_IMU_DATA_HPP

#include <Eigen/Core>

namespace zorvex_vio {

/// One inertial sample.
struct ImuData {
  /// Sample time in seconds, on the same clock as FeatureData::timestamp.
  double timestamp = 0.0;
  /// Angular velocity in rad/s, IMU sensor axes.
  Eigen::Vector3d gyro = Eigen::Vector3d::Zero();
  /// Specific force in m/s^2 (gravity included), IMU sensor axes.
  Eigen::Vector3d accel = Eigen::Vector3d::Zero();
};

/// Largest readings a MEMS IMU can report, with a wide margin (the largest common ranges are
/// +-4000 deg/s = 70 rad/s and +-200 g). Anything above is a corrupt sample; integrated into the
/// state it would ruin the estimate for good.
constexpr double kMaxImuAngularRate = 200.0;     ///< rad/s
constexpr double kMaxImuSpecificForce = 4000.0;  ///< m/s^2

/// True when both readings are finite and of a size an IMU can measure.
inline bool plausible_imu_reading(const Eigen::Vector3d& gyro, const Eigen::Vector3d& accel) {
  return gyro.allFinite() && accel.allFinite() && gyro.norm() <= kMaxImuAngularRate &&
         accel.norm() <= kMaxImuSpecificForce;
}

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_BASE_IMU_DATA_HPP
