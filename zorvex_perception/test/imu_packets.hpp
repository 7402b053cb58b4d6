// IMU packets as the camera's IMU node sends them, for tests that hand them to the node.
#ifndef ZORVEX_PERCEPTION_TEST_IMU_PACKETS_HPP
#define ZORVEX_PERCEPTION_TEST_IMU_PACKETS_HPP

#include <cstdint>

#include <depthai/depthai.hpp>

namespace zorvex_perception_test {

/// A device timestamp of `ns` nanoseconds.
inline dai::Timestamp device_stamp(std::int64_t ns) {
  dai::Timestamp t;
  t.sec = ns / 1000000000;
  t.nsec = ns % 1000000000;
  return t;
}

/// A level IMU at rest (9.8 m/s^2 along z, identity rotation vector) at device time `ns`.
inline dai::IMUPacket packet(std::int64_t ns) {
  dai::IMUPacket p;
  p.acceleroMeter.tsDevice = device_stamp(ns);
  p.gyroscope.tsDevice = device_stamp(ns);
  p.rotationVector.tsDevice = device_stamp(ns);
  p.acceleroMeter.z = 9.8f;
  p.rotationVector.real = 1.0f;
  return p;
}

}  // namespace zorvex_perception_test

#endif  // ZORVEX_PERCEPTION_TEST_IMU_PACKETS_HPP
