#ifndef ZORVEX_VIO_CORE_IMU_DATA_HPP
#define ZORVEX_VIO_CORE_IMU_DATA_HPP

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

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_CORE_IMU_DATA_HPP
