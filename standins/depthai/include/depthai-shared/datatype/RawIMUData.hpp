#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

#include "depthai-shared/datatype/RawBuffer.hpp"

namespace dai {

/// Common part of every IMU report: its own device and host-synchronised timestamps.
struct IMUReport {
  enum class Accuracy : std::uint8_t { UNRELIABLE = 0, LOW = 1, MEDIUM = 2, HIGH = 3 };
  int32_t sequence = 0;
  Accuracy accuracy = Accuracy::UNRELIABLE;
  Timestamp timestamp = {};
  Timestamp tsDevice = {};

  std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration>
  getTimestamp() const {
    return timestamp.get();
  }
  std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration>
  getTimestampDevice() const {
    return tsDevice.get();
  }
  int32_t getSequenceNum() const { return sequence; }
};

/// Specific force in IMU axes, m/s^2, gravity included (reads about +g along up at rest).
struct IMUReportAccelerometer : public IMUReport {
  float x = 0, y = 0, z = 0;
};
/// Angular rate in IMU axes, rad/s.
struct IMUReportGyroscope : public IMUReport {
  float x = 0, y = 0, z = 0;
};
/// Magnetic field in IMU axes, microtesla.
struct IMUReportMagneticField : public IMUReport {
  float x = 0, y = 0, z = 0;
};
/// Orientation of the IMU as a Hamilton quaternion (i, j, k, real) rotating IMU coordinates into
/// the sensor's world frame; accuracy in radians.
struct IMUReportRotationVectorWAcc : public IMUReport {
  float i = 0, j = 0, k = 0, real = 0;
  float rotationVectorAccuracy = 0;
};

struct IMUPacket {
  IMUReportAccelerometer acceleroMeter;
  IMUReportGyroscope gyroscope;
  IMUReportMagneticField magneticField;
  IMUReportRotationVectorWAcc rotationVector;
};

struct RawIMUData : public RawBuffer {
  std::vector<IMUPacket> packets;
  DatatypeEnum getType() const override { return DatatypeEnum::IMUData; }
};

}  // namespace dai
