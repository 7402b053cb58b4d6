#pragma once
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "depthai/device/DataQueue.hpp"
#include "depthai/device/DeviceBase.hpp"
#include "zorvex_dai_sim/device_config.hpp"
#include "zorvex_dai_sim/sim_device.hpp"

namespace dai {

struct DeviceBase::Impl {
  DeviceInfo info;
  zorvex_dai_sim::VirtualDeviceConfig config;
  std::shared_ptr<zorvex_dai_sim::SimDevice> sim;
  std::shared_ptr<XLinkConnection> connection;
  mutable std::mutex mutex;
  bool closed = false;
  /// Set once close() has stopped the device and its queues; closeDone signals it.
  bool closeFinished = false;
  std::condition_variable closeDone;
  std::thread::id closingThread;
  bool pipelineRunning = false;
  std::map<std::string, std::shared_ptr<DataOutputQueue>> queues;
  float floodIntensity = 0.0f;
  float dotIntensity = 0.0f;

  /// Throws std::system_error (io_error) once the device is closed.
  void checkOpen() const;
};

}  // namespace dai
