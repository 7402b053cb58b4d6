#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "depthai-shared/common/EepromData.hpp"
#include "zorvex_dai_sim/device_config.hpp"
#include "zorvex_dai_sim/link_stream.hpp"

namespace dai {
class PipelineImpl;
}

namespace zorvex_dai_sim {

/// A running simulated camera. start() reads the processing graph and runs it on two device
/// threads, in real time (or `speed` times faster) on the device clock:
/// - the IMU thread sends IMUData batches at the configured rate and batch size; accelerometer
///   and gyroscope sample at their own instants (each report carries its own device stamp) and
///   the rotation vector is the true orientation of the IMU in the scene's z-up world frame;
/// - the frame thread renders each camera frame of the scene (depth from the simulator's depth
///   model, left/right/colour images from a textured room, tracked features from the track
///   simulator) and sends what the graph asks for: single messages or sync groups.
/// Images, depth and tracks follow the unit's true geometry (device_rig()). Frames carry an
/// exposure of 7 ms and end-of-exposure stamps equal to the instant the scene is rendered at on
/// the camera's clock, so "middle of exposure + 3.5 ms" is that instant: a frame rendered at IMU
/// time t is stamped t - time_offset of the unit (zero on an ideal unit); IMU stamps are IMU time.
/// The device clock starts at a seed-dependent uptime, so it is offset from the host clock.
class SimDevice {
 public:
  explicit SimDevice(VirtualDeviceConfig config);
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  const VirtualDeviceConfig& config() const;
  /// The calibration memory (make_eeprom; a recording's is read once, when the device opens).
  const dai::EepromData& eeprom() const;
  /// Interprets the graph and starts streaming. Throws std::invalid_argument for duplicate stream
  /// names and std::runtime_error for a graph the simulated camera cannot run (the message says
  /// what), or when a pipeline runs already.
  void start(const dai::PipelineImpl& graph);
  /// Stops the device threads and closes every stream. Idempotent.
  void stop();
  bool running() const;

  std::vector<std::string> stream_names() const;
  std::shared_ptr<LinkStream> stream(const std::string& name) const;

  /// Device clock now, nanoseconds.
  std::int64_t device_now_ns() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvex_dai_sim
