#ifndef ZORVEX_VIO_FUZZ_INTAKE_RECORDS_HPP
#define ZORVEX_VIO_FUZZ_INTAKE_RECORDS_HPP

// Byte format of the estimator-intake fuzz inputs: read by fuzz_vio_intake, written by the
// seed helper (make_intake_seeds). See fuzz_vio_intake.cpp for the layout.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace zorvex_vio_fuzz {

/// Record kinds (the opcode byte modulo kOpCount).
enum Op : std::uint8_t {
  kImuSample = 0,     ///< one IMU sample: time step, gyro x y z, accel x y z
  kImuRun = 1,        ///< `count` steady samples 5 ms apart: count, gyro x y z, accel x y z
  kFrame = 2,         ///< one frame of the base point field, see FrameHeader
  kFrameEdited = 3,   ///< a frame whose points are edited one by one
  kInitializeGt = 4,  ///< initialize_with_gt: time offset, then 16 values
  kPredict = 5,       ///< predict_imu_rate at the newest IMU time plus an offset
  kHugeFrame = 6,     ///< a frame of 10 000 or 10 001 points (once per input)
  kOpCount = 7
};

/// Value codes: one byte b. b < 0xF8: (b - 124) * scale / 8 (0x80 is +scale / 2). The rest:
/// NaN, +inf, -inf, 1e300, -1e300, the smallest denormal, an 8-byte double, a 4-byte float.
constexpr std::uint8_t kNaN = 0xF8, kInf = 0xF9, kMinusInf = 0xFA, kHuge = 0xFB, kMinusHuge = 0xFC,
                       kDenormal = 0xFD, kRawDouble = 0xFE, kRawFloat = 0xFF;

/// Scales of the value codes per field.
constexpr double kTimeScale = 0.01;  ///< s: 0x80 is 5 ms
constexpr double kGyroScale = 1.0;   ///< rad/s: steps of 0.125
constexpr double kAccelScale = 2.0;  ///< m/s^2: steps of 0.25
constexpr double kPixelScale = 8.0;  ///< pixels: steps of 1
constexpr double kStateScale = 1.0;  ///< initial state values: steps of 0.125

/// Reads the fuzz input; past the end every byte reads as 0.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  double value(double scale) {
    const std::uint8_t b = byte();
    switch (b) {
      case kNaN:
        return std::numeric_limits<double>::quiet_NaN();
      case kInf:
        return std::numeric_limits<double>::infinity();
      case kMinusInf:
        return -std::numeric_limits<double>::infinity();
      case kHuge:
        return 1e300;
      case kMinusHuge:
        return -1e300;
      case kDenormal:
        return std::numeric_limits<double>::denorm_min();
      case kRawDouble: {
        std::uint8_t bytes[8];
        for (auto& x : bytes)
          x = byte();
        double v;
        std::memcpy(&v, bytes, sizeof(v));
        return v;
      }
      case kRawFloat: {
        std::uint8_t bytes[4];
        for (auto& x : bytes)
          x = byte();
        float v;
        std::memcpy(&v, bytes, sizeof(v));
        return v;
      }
      default:
        return (static_cast<int>(b) - 124) * scale / 8.0;
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

/// Writes value codes (the seed helper's side): the nearest step of `scale`.
inline void put_value(std::vector<std::uint8_t>& out, double v, double scale) {
  const long code = std::lround(v * 8.0 / scale) + 124;
  out.push_back(static_cast<std::uint8_t>(code < 0 ? 0 : code > 0xF7 ? 0xF7 : code));
}

}  // namespace zorvex_vio_fuzz

#endif  // ZORVEX_VIO_FUZZ_INTAKE_RECORDS_HPP
