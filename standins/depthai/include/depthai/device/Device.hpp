#pragma once
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "depthai/device/DataQueue.hpp"
#include "depthai/device/DeviceBase.hpp"
#include "depthai/openvino/OpenVINO.hpp"
#include "depthai/xlink/XLinkConnection.hpp"

namespace dai {

/// A device with its host-side output queues: one per XLinkOut stream of the running pipeline,
/// created when the pipeline starts (16 messages, blocking by default).
class Device : public DeviceBase {
 public:
  using DeviceBase::DeviceBase;
  ~Device() override;

  static constexpr std::size_t EVENT_QUEUE_MAXIMUM_SIZE{2048};

  /// Throws std::runtime_error("Queue for stream name '<name>' doesn't exist").
  std::shared_ptr<DataOutputQueue> getOutputQueue(const std::string& name);
  /// The same queue, with its size and blocking mode changed.
  std::shared_ptr<DataOutputQueue> getOutputQueue(const std::string& name, unsigned int maxSize,
                                                  bool blocking = true);
  std::vector<std::string> getOutputQueueNames() const;
};

}  // namespace dai
