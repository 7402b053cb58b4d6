/*
 * Looks up a device's output queues by stream name, under the same mutex that DeviceBase holds
 * while it starts a pipeline or begins to close.
 */
#include "depthai/device/Device.hpp"

#include <stdexcept>

#include "device/DeviceImpl.hpp"

namespace dai {

Device::~Device() {
  close();
}

std::shared_ptr<DataOutputQueue> Device::getOutputQueue(const std::string& name) {
  std::lock_guard<std::mutex> lock(pimpl->mutex);
  pimpl->checkOpen();
  const auto it = pimpl->queues.find(name);
  if (it == pimpl->queues.end())
    throw std::runtime_error("Queue for stream name '" + name + "' doesn't exist");
  return it->second;
}

std::shared_ptr<DataOutputQueue> Device::getOutputQueue(const std::string& name,
                                                        unsigned int maxSize, bool blocking) {
  // The lookup takes and releases the mutex itself, so the settings are applied afterwards, to the
  // one queue object shared by callers of this name.
  auto queue = getOutputQueue(name);
  queue->setMaxSize(maxSize);
  queue->setBlocking(blocking);
  return queue;
}

std::vector<std::string> Device::getOutputQueueNames() const {
  std::lock_guard<std::mutex> lock(pimpl->mutex);
  std::vector<std::string> names;
  for (const auto& kv : pimpl->queues)
    names.push_back(kv.first);
  return names;
}

}  // namespace dai
