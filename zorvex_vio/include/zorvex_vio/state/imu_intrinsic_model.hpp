#ifndef ZORVEX_VIO_STATE_IMU_INTRINSIC_MODEL_HPP
#define ZORVEX_VIO_STATE_IMU_INTRINSIC_MODEL_HPP

#include <cstdint>

namespace zorvex_vio {

/// Layout of the IMU intrinsics in the state: which triangle of the scale/axis matrices Dw and
/// Da holds the six free entries, and which sensor's rotation into the IMU frame is estimated
/// (the other is the identity). Any other value is unknown.
enum class ImuIntrinsicModel : std::int32_t {
  /// Lower-triangular Dw and Da; the gyroscope's rotation is estimated.
  LowerTriangularGyroRotation = 0,
  /// Upper-triangular Dw and Da; the accelerometer's rotation is estimated.
  UpperTriangularAccelRotation = 1,
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_STATE_IMU_INTRINSIC_MODEL_HPP
