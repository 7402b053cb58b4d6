#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "depthai-shared/common/CameraBoardSocket.hpp"
#include "depthai-shared/common/UsbSpeed.hpp"
#include "depthai/device/CalibrationHandler.hpp"
#include "depthai/device/EepromError.hpp"
#include "depthai/openvino/OpenVINO.hpp"
#include "depthai/xlink/XLinkConnection.hpp"

namespace dai {

class Pipeline;

/// A connection to one camera. Constructors with a pipeline boot the device and start it;
/// constructors without one only connect (startPipeline() starts a pipeline later).
///
/// Connect errors (all std::runtime_error): "Cannot find any device with given deviceInfo" when no
/// device matches, "No available devices (N connected, but in use)" when every device is taken,
/// "Failed to connect to device, error message: X_LINK_DEVICE_ALREADY_IN_USE" when the requested
/// one is taken. Calls on a closed device throw std::system_error (io_error) "Device already
/// closed or disconnected".
class DeviceBase {
 public:
  static constexpr std::chrono::seconds DEFAULT_SEARCH_TIME{3};
  static constexpr UsbSpeed DEFAULT_USB_SPEED{UsbSpeed::SUPER};

  static std::chrono::milliseconds getDefaultSearchTime();
  /// Polls up to `timeout` for a device that is not in use.
  static std::tuple<bool, DeviceInfo> getAnyAvailableDevice(std::chrono::milliseconds timeout);
  static std::tuple<bool, DeviceInfo> getAnyAvailableDevice();
  static std::tuple<bool, DeviceInfo> getAnyAvailableDevice(std::chrono::milliseconds timeout,
                                                            std::function<void()> cb);
  /// One scan, no waiting: {true, info} of the first device not in use, else {false, {}}.
  static std::tuple<bool, DeviceInfo> getFirstAvailableDevice(bool skipInvalidDevice = true);
  static std::tuple<bool, DeviceInfo> getDeviceByMxId(std::string mxId);
  /// Devices not in use.
  static std::vector<DeviceInfo> getAllAvailableDevices();
  /// Every device, also those in use.
  static std::vector<DeviceInfo> getAllConnectedDevices();

  explicit DeviceBase(const Pipeline& pipeline);
  DeviceBase(const Pipeline& pipeline, UsbSpeed maxUsbSpeed);
  DeviceBase(const Pipeline& pipeline, const DeviceInfo& devInfo);
  DeviceBase(const Pipeline& pipeline, const DeviceInfo& devInfo, UsbSpeed maxUsbSpeed);
  DeviceBase();
  explicit DeviceBase(OpenVINO::Version version);
  DeviceBase(OpenVINO::Version version, const DeviceInfo& devInfo);
  explicit DeviceBase(const DeviceInfo& devInfo);
  DeviceBase(const DeviceInfo& devInfo, UsbSpeed maxUsbSpeed);
  DeviceBase(std::string nameOrDeviceId);
  DeviceBase(std::string nameOrDeviceId, UsbSpeed maxUsbSpeed);
  virtual ~DeviceBase();
  DeviceBase(const DeviceBase&) = delete;
  DeviceBase& operator=(const DeviceBase&) = delete;

  /// Starts a pipeline on a device opened without one. Throws std::runtime_error when a pipeline
  /// runs already or the device cannot run this graph, std::invalid_argument for two outputs
  /// with one stream name.
  bool startPipeline(const Pipeline& pipeline);
  bool isPipelineRunning();

  /// Calibration stored on the device; a default (empty) handler when there is none.
  CalibrationHandler readCalibration();
  /// Throws dai::EepromError when there is no calibration.
  CalibrationHandler readCalibration2();
  CalibrationHandler readCalibrationOrDefault();
  CalibrationHandler readFactoryCalibration();
  CalibrationHandler readFactoryCalibrationOrDefault();
  CalibrationHandler getCalibration();
  bool isEepromAvailable();

  std::string getDeviceName();
  std::string getProductName();
  std::string getMxId();
  DeviceInfo getDeviceInfo() const;
  std::vector<CameraBoardSocket> getConnectedCameras();
  std::unordered_map<CameraBoardSocket, std::string> getCameraSensorNames();
  std::string getConnectedIMU();
  UsbSpeed getUsbSpeed();

  /// Stops the pipeline and every output queue (joining their threads). Idempotent.
  void close();
  bool isClosed() const;

  [[deprecated("Use setIrLaserDotProjectorIntensity(float intensity) instead.")]] bool
  setIrLaserDotProjectorBrightness(float mA, int mask = -1);
  [[deprecated("Use setIrFloodLightIntensity(float intensity) instead.")]] bool
  setIrFloodLightBrightness(float mA, int mask = -1);
  /// Normalised intensity in [0, 1]; 0 or less switches the emitter off. mask: 0x1 left, 0x2
  /// right, -1 all. False without an IR driver.
  bool setIrLaserDotProjectorIntensity(float intensity, int mask = -1);
  bool setIrFloodLightIntensity(float intensity, int mask = -1);
  /// (driver name, I2C bus, I2C address) per IR driver; empty on boards without emitters.
  std::vector<std::tuple<std::string, int, int>> getIrDrivers();

  struct Impl;

 protected:
  std::shared_ptr<XLinkConnection> getConnection();
  std::shared_ptr<Impl> pimpl;

 private:
  void open(const DeviceInfo* devInfo);
};

}  // namespace dai
