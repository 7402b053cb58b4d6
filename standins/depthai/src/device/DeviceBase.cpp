/*
 * Finds simulated devices, opens one, runs a pipeline on it and answers queries about it. The
 * constructors lead to open(), which claims the device's id in the registry and then builds the
 * simulated device and a connection to it; startPipeline() adds one output queue per stream.
 * close() undoes this in a fixed order: device, queues, then the registry claim. The state sits in
 * Impl, whose mutex covers the closed flag and the queue map, and queries that read the simulated
 * device throw once it is closed.
 */
#include "depthai/device/DeviceBase.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "depthai/pipeline/Pipeline.hpp"
#include "device/DeviceImpl.hpp"
#include "xlink/XLinkConnectionImpl.hpp"
#include "zorvex_dai_sim/registry.hpp"

namespace dai {

constexpr std::chrono::seconds DeviceBase::DEFAULT_SEARCH_TIME;
constexpr UsbSpeed DeviceBase::DEFAULT_USB_SPEED;

// Takes no lock itself, because startPipeline() and others call it while they already hold the
// mutex, which is not recursive.
void DeviceBase::Impl::checkOpen() const {
  if (closed)
    throw std::system_error(std::make_error_code(std::errc::io_error),
                            "Device already closed or disconnected");
}

// ---- discovery

std::chrono::milliseconds DeviceBase::getDefaultSearchTime() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(DEFAULT_SEARCH_TIME);
}

// Searches at least once, even with a zero timeout, because the deadline is tested after the
// search. The fixed sleep can overrun the deadline: with 250 ms the searches fall at about 0, 100,
// 200 and 300 ms. The callback runs after each failed search that is not the last.
std::tuple<bool, DeviceInfo> DeviceBase::getAnyAvailableDevice(std::chrono::milliseconds timeout,
                                                               std::function<void()> cb) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto found = getFirstAvailableDevice();
    if (std::get<0>(found) || std::chrono::steady_clock::now() >= deadline) return found;
    if (cb) cb();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}
std::tuple<bool, DeviceInfo> DeviceBase::getAnyAvailableDevice(std::chrono::milliseconds timeout) {
  // The null callback becomes an empty std::function, which the polling loop tests for and skips.
  return getAnyAvailableDevice(timeout, nullptr);
}
std::tuple<bool, DeviceInfo> DeviceBase::getAnyAvailableDevice() {
  return getAnyAvailableDevice(getDefaultSearchTime());
}

std::tuple<bool, DeviceInfo> DeviceBase::getFirstAvailableDevice(bool skipInvalidDevice) {
  return XLinkConnection::getFirstDevice(X_LINK_UNBOOTED, skipInvalidDevice);
}

std::tuple<bool, DeviceInfo> DeviceBase::getDeviceByMxId(std::string mxId) {
  return XLinkConnection::getDeviceByMxId(std::move(mxId), X_LINK_ANY_STATE);
}

std::vector<DeviceInfo> DeviceBase::getAllAvailableDevices() {
  auto all = XLinkConnection::getAllConnectedDevices();
  // Filters on the booted state alone, so a device in some other state stays in the list;
  // getAllConnectedDevices() returns the list unfiltered.
  all.erase(std::remove_if(all.begin(), all.end(),
                           [](const DeviceInfo& d) { return d.state == X_LINK_BOOTED; }),
            all.end());
  return all;
}

std::vector<DeviceInfo> DeviceBase::getAllConnectedDevices() {
  return XLinkConnection::getAllConnectedDevices();
}

// ---- construction

void DeviceBase::open(const DeviceInfo* wanted) {
  auto& registry = zorvex_dai_sim::Registry::instance();
  const auto devices = registry.devices();
  const zorvex_dai_sim::VirtualDeviceConfig* chosen = nullptr;
  // A DeviceInfo whose id and name are both empty counts as no choice at all, so the first device
  // not in use is taken.
  if (wanted == nullptr || (wanted->mxid.empty() && wanted->name.empty())) {
    if (devices.empty()) throw std::runtime_error("Cannot find any device with given deviceInfo");
    for (const auto& d : devices)
      if (!registry.in_use(d.mxid)) {
        chosen = &d;
        break;
      }
    if (chosen == nullptr)
      throw std::runtime_error("No available devices (" + std::to_string(devices.size()) +
                               " connected, but in use)");
  } else {
    // A given id decides alone: the name is compared only when the id is empty, so a wrong id
    // fails even if the name would match.
    for (const auto& d : devices)
      if ((!wanted->mxid.empty() && d.mxid == wanted->mxid) ||
          (wanted->mxid.empty() && d.name == wanted->name)) {
        chosen = &d;
        break;
      }
    if (chosen == nullptr) throw std::runtime_error("Cannot find any device with given deviceInfo");
  }
  // The in_use() test above is only a look, and another thread may claim the device after it. This
  // call settles who gets it, and it is the only such check for a device that was asked for by id
  // or name.
  if (!registry.acquire(chosen->mxid))
    throw std::runtime_error(
        "Failed to connect to device, error message: X_LINK_DEVICE_ALREADY_IN_USE");
  pimpl = std::make_shared<Impl>();
  // Copied, because chosen points into the local device list, which ends with this function.
  pimpl->config = *chosen;
  pimpl->info = DeviceInfo(chosen->name, chosen->mxid, X_LINK_BOOTED, X_LINK_USB_VSC,
                           X_LINK_MYRIAD_X, X_LINK_SUCCESS);
  // The claim is already held here. If building the device or the connection throws, the
  // constructor fails and no destructor runs, so the claim has to be released by hand or the id
  // would stay taken.
  try {
    pimpl->sim = std::make_shared<zorvex_dai_sim::SimDevice>(*chosen);
    auto link = std::make_shared<XLinkConnection::Impl>();
    link->device = pimpl->sim;
    pimpl->connection = std::make_shared<XLinkConnection>(link);
  } catch (...) {
    registry.release(chosen->mxid);
    throw;
  }
}

DeviceBase::DeviceBase() {
  open(nullptr);
}
// The version argument is ignored, as is the USB speed in the overloads below; each of these ends
// up in open() like the plain forms.
DeviceBase::DeviceBase(OpenVINO::Version) : DeviceBase() {}
DeviceBase::DeviceBase(OpenVINO::Version, const DeviceInfo& devInfo) : DeviceBase(devInfo) {}
DeviceBase::DeviceBase(const DeviceInfo& devInfo) {
  open(&devInfo);
}
DeviceBase::DeviceBase(const DeviceInfo& devInfo, UsbSpeed) : DeviceBase(devInfo) {}
DeviceBase::DeviceBase(std::string nameOrDeviceId)
    : DeviceBase(DeviceInfo(std::move(nameOrDeviceId))) {}
DeviceBase::DeviceBase(std::string nameOrDeviceId, UsbSpeed)
    : DeviceBase(DeviceInfo(std::move(nameOrDeviceId))) {}

DeviceBase::DeviceBase(const Pipeline& pipeline) : DeviceBase() {
  try {
    startPipeline(pipeline);
  } catch (...) {
    // The delegated constructor has finished by now, so the destructor also runs when this
    // rethrows. Its second close() finds the flag set by this same thread and returns at once.
    close();
    throw;
  }
}
DeviceBase::DeviceBase(const Pipeline& pipeline, UsbSpeed) : DeviceBase(pipeline) {}
DeviceBase::DeviceBase(const Pipeline& pipeline, const DeviceInfo& devInfo) : DeviceBase(devInfo) {
  try {
    startPipeline(pipeline);
  } catch (...) {
    close();
    throw;
  }
}
DeviceBase::DeviceBase(const Pipeline& pipeline, const DeviceInfo& devInfo, UsbSpeed)
    : DeviceBase(pipeline, devInfo) {}

DeviceBase::~DeviceBase() {
  close();
}

bool DeviceBase::startPipeline(const Pipeline& pipeline) {
  std::lock_guard<std::mutex> lock(pimpl->mutex);
  pimpl->checkOpen();
  if (pimpl->pipelineRunning) throw std::runtime_error("Pipeline is already running");
  // If this throws, the running flag stays false and no queues are added.
  pimpl->sim->start(*pipeline.pimpl);
  pimpl->pipelineRunning = true;
  // Stream names are read after the start. Each queue begins with size 16 and blocking behaviour,
  // which getOutputQueue() can change later through its longer form.
  for (const auto& name : pimpl->sim->stream_names())
    pimpl->queues[name] = std::make_shared<DataOutputQueue>(pimpl->connection, name, 16, true);
  return true;
}

bool DeviceBase::isPipelineRunning() {
  std::lock_guard<std::mutex> lock(pimpl->mutex);
  pimpl->checkOpen();
  return pimpl->pipelineRunning;
}

// Can be called repeatedly: the first caller does the work and callers on other threads wait for
// it to end. A nested call on the closing thread returns at once, since waiting for itself would
// never finish.
void DeviceBase::close() {
  if (!pimpl) return;
  std::map<std::string, std::shared_ptr<DataOutputQueue>> queues;
  {
    std::unique_lock<std::mutex> lock(pimpl->mutex);
    if (pimpl->closed) {
      // A close running on another thread (say, a queue callback) must finish before this one
      // returns: the destructor frees everything that close is still using.
      if (pimpl->closingThread != std::this_thread::get_id())
        pimpl->closeDone.wait(lock, [&] { return pimpl->closeFinished; });
      return;
    }
    pimpl->closed = true;
    pimpl->closingThread = std::this_thread::get_id();
    // Moved out under the mutex so that the queues can be closed without holding it; a callback
    // that calls isClosed() meanwhile would otherwise block.
    queues.swap(pimpl->queues);
  }
  // Stop the device first (its streams close, so every reader thread ends), then the queues.
  if (pimpl->sim) pimpl->sim->stop();
  // Callers may still hold shared pointers to these queues, so each is closed explicitly instead
  // of being left to its destructor.
  for (auto& kv : queues)
    kv.second->close();
  queues.clear();
  // Released only after the device has stopped, so a new open() cannot claim the same id while the
  // old device is still running.
  zorvex_dai_sim::Registry::instance().release(pimpl->config.mxid);
  {
    std::lock_guard<std::mutex> lock(pimpl->mutex);
    pimpl->closeFinished = true;
  }
  pimpl->closeDone.notify_all();
}

bool DeviceBase::isClosed() const {
  std::lock_guard<std::mutex> lock(pimpl->mutex);
  return pimpl->closed;
}

std::shared_ptr<XLinkConnection> DeviceBase::getConnection() {
  // Makes no open check, so the connection object can still be fetched after close().
  return pimpl->connection;
}

// ---- calibration and information

CalibrationHandler DeviceBase::readCalibration() {
  // The calibration variants below all forward here, so user and factory data are the same, and
  // the OrDefault forms also throw on a closed device.
  pimpl->checkOpen();
  return CalibrationHandler(pimpl->sim->eeprom());
}
CalibrationHandler DeviceBase::readCalibration2() {
  return readCalibration();
}
CalibrationHandler DeviceBase::readCalibrationOrDefault() {
  return readCalibration();
}
CalibrationHandler DeviceBase::readFactoryCalibration() {
  return readCalibration();
}
CalibrationHandler DeviceBase::readFactoryCalibrationOrDefault() {
  return readCalibration();
}
CalibrationHandler DeviceBase::getCalibration() {
  return readCalibration();
}
bool DeviceBase::isEepromAvailable() {
  pimpl->checkOpen();
  return true;
}

std::string DeviceBase::getDeviceName() {
  pimpl->checkOpen();
  return pimpl->sim->eeprom().deviceName;
}
std::string DeviceBase::getProductName() {
  pimpl->checkOpen();
  return pimpl->sim->eeprom().productName;
}
std::string DeviceBase::getMxId() {
  pimpl->checkOpen();
  return pimpl->config.mxid;
}
DeviceInfo DeviceBase::getDeviceInfo() const {
  // Filled in by open() and returned without an open check, so it can still be read after close().
  return pimpl->info;
}

std::vector<CameraBoardSocket> DeviceBase::getConnectedCameras() {
  pimpl->checkOpen();
  std::vector<CameraBoardSocket> out;
  // Only CAM_A depends on the board; CAM_B and CAM_C are reported for every board.
  if (zorvex_dai_sim::board_geometry(pimpl->config.board).hasColorCamera)
    out.push_back(CameraBoardSocket::CAM_A);
  out.push_back(CameraBoardSocket::CAM_B);
  out.push_back(CameraBoardSocket::CAM_C);
  return out;
}

std::unordered_map<CameraBoardSocket, std::string> DeviceBase::getCameraSensorNames() {
  std::unordered_map<CameraBoardSocket, std::string> out;
  // The open check happens inside getConnectedCameras(), so this throws on a closed device too.
  for (CameraBoardSocket s : getConnectedCameras())
    out[s] = s == CameraBoardSocket::CAM_A ? "SIMCOLOR" : "SIMMONO";
  return out;
}

std::string DeviceBase::getConnectedIMU() {
  pimpl->checkOpen();
  return "BNO086";
}

UsbSpeed DeviceBase::getUsbSpeed() {
  pimpl->checkOpen();
  return UsbSpeed::SUPER;
}

// ---- IR emitters

std::vector<std::tuple<std::string, int, int>> DeviceBase::getIrDrivers() {
  pimpl->checkOpen();
  if (!pimpl->config.hasIrDriver) return {};
  return {std::make_tuple(std::string("LM3644"), 2, 0x63)};
}

bool DeviceBase::setIrLaserDotProjectorIntensity(float intensity, int) {
  pimpl->checkOpen();
  if (!pimpl->config.hasIrDriver) return false;
  std::lock_guard<std::mutex> lock(pimpl->mutex);
  // An out-of-range value is limited, not refused: 1.5 is stored as 1 and the call still returns
  // true. False means only that the device has no IR driver.
  pimpl->dotIntensity = std::clamp(intensity, 0.0f, 1.0f);
  return true;
}

bool DeviceBase::setIrFloodLightIntensity(float intensity, int) {
  pimpl->checkOpen();
  if (!pimpl->config.hasIrDriver) return false;
  std::lock_guard<std::mutex> lock(pimpl->mutex);
  pimpl->floodIntensity = std::clamp(intensity, 0.0f, 1.0f);
  return true;
}

// The driver's current limits: 1200 mA for the dot projector, 1500 mA for the flood light.
bool DeviceBase::setIrLaserDotProjectorBrightness(float mA, int mask) {
  // Turns the current into a fraction of the limit: 600 mA gives 0.5, while 1500 mA gives 1.25,
  // which the intensity setter cuts to 1.
  return setIrLaserDotProjectorIntensity(mA / 1200.0f, mask);
}
bool DeviceBase::setIrFloodLightBrightness(float mA, int mask) {
  // The same scaling with the higher limit, so 750 mA gives 0.5.
  return setIrFloodLightIntensity(mA / 1500.0f, mask);
}

}  // namespace dai
