#ifndef ZORVEX_VIO_PROPAGATION_IMU_MODEL_HPP
#define ZORVEX_VIO_PROPAGATION_IMU_MODEL_HPP

#include <Eigen/Core>

#include "zorvex_vio/state/quat_ops.hpp"
#include "zorvex_vio/state/state.hpp"

namespace zorvex_vio {
namespace internal {

/// The IMU measurement model with the state's current intrinsics (all applied, whether or not
/// they are filter variables):
///   a_hat = R_acc Da (a_m - b_a),   w_hat = R_gyro Dw (w_m - b_g - Tg a_hat),
/// with R_acc, R_gyro the rotations accelerometer -> IMU and gyroscope -> IMU frame.
struct ImuModel {
  Eigen::Matrix3d Dw;
  Eigen::Matrix3d Da;
  Eigen::Matrix3d Tg;
  Eigen::Matrix3d R_gyro;
  Eigen::Matrix3d R_acc;

  explicit ImuModel(const State& state) {
    const bool upper =
        state.options.imu_intrinsic_model != ImuIntrinsicModel::LowerTriangularGyroRotation;
    Dw = triangular_from_params(upper, state.imu_gyro_matrix->estimate());
    Da = triangular_from_params(upper, state.imu_accel_matrix->estimate());
    // Column-major 3x3 from the nine stored values.
    Tg = Eigen::Map<const Eigen::Matrix3d>(state.imu_gravity_sensitivity->estimate().data());
    R_gyro = state.imu_gyro_rotation->rotation();
    R_acc = state.imu_accel_rotation->rotation();
  }

  Eigen::Vector3d corrected_accel(const Eigen::Vector3d& a_m, const Eigen::Vector3d& b_a) const {
    return R_acc * Da * (a_m - b_a);
  }

  Eigen::Vector3d corrected_gyro(const Eigen::Vector3d& w_m, const Eigen::Vector3d& b_g,
                                 const Eigen::Vector3d& a_hat) const {
    return R_gyro * Dw * (w_m - b_g - Tg * a_hat);
  }
};

}  // namespace internal
}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_PROPAGATION_IMU_MODEL_HPP
