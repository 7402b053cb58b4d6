/*
 * Lists the sensors an IMU node should report and how their packets are batched. Each
 * IMUSensorConfig selects one sensor and its rate; imuSensors starts empty, so nothing is
 * requested until entries are added.
 */
#pragma once
#include <cstdint>
#include <vector>

#include "depthai-shared/properties/Properties.hpp"
#include "tl/optional.hpp"

namespace dai {

// The ids are explicit and not in numeric order, so entries may be moved but must keep their
// values.
enum class IMUSensor : std::int32_t {
  ACCELEROMETER_RAW = 0x14,
  ACCELEROMETER = 0x01,
  LINEAR_ACCELERATION = 0x04,
  GRAVITY = 0x06,
  GYROSCOPE_RAW = 0x15,
  GYROSCOPE_CALIBRATED = 0x02,
  GYROSCOPE_UNCALIBRATED = 0x07,
  MAGNETOMETER_RAW = 0x16,
  MAGNETOMETER_CALIBRATED = 0x03,
  MAGNETOMETER_UNCALIBRATED = 0x0f,
  ROTATION_VECTOR = 0x05,
  GAME_ROTATION_VECTOR = 0x08,
  GEOMAGNETIC_ROTATION_VECTOR = 0x09,
  ARVR_STABILIZED_ROTATION_VECTOR = 0x28,
  ARVR_STABILIZED_GAME_ROTATION_VECTOR = 0x29,
};

struct IMUSensorConfig {
  bool sensitivityEnabled = false;
  bool sensitivityRelative = false;
  uint16_t changeSensitivity = 0;
  /// Hz.
  uint32_t reportRate = 100;
  IMUSensor sensorId = IMUSensor::ACCELEROMETER;
};

struct IMUProperties : Properties {
  std::vector<IMUSensorConfig> imuSensors;
  /// A batch is sent once this many packets are ready.
  std::int32_t batchReportThreshold = 1;
  /// Most packets in one batch.
  std::int32_t maxBatchReports = 5;
  // Starts out holding false rather than empty, so has_value() is true from the beginning; test
  // the contained value instead.
  tl::optional<bool> enableFirmwareUpdate = false;
};

}  // namespace dai
