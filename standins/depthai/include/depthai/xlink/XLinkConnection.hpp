#pragma once
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <XLink/XLinkPublicDefines.h>

namespace dai {

/// A device as discovery reports it. `mxid` is the device id, `name` its USB path or IP address.
struct DeviceInfo {
  DeviceInfo() = default;
  DeviceInfo(std::string name, std::string mxid, XLinkDeviceState_t state, XLinkProtocol_t protocol,
             XLinkPlatform_t platform, XLinkError_t status);
  /// A string containing '.' is a name (USB path or IP address); anything else a device id. No
  /// lookup happens here.
  explicit DeviceInfo(std::string mxidOrName);
  explicit DeviceInfo(const deviceDesc_t& desc);
  deviceDesc_t getXLinkDeviceDesc() const;
  std::string getMxId() const;
  std::string toString() const;

  std::string name = "";
  std::string mxid = "";
  XLinkDeviceState_t state = X_LINK_ANY_STATE;
  XLinkProtocol_t protocol = X_LINK_ANY_PROTOCOL;
  XLinkPlatform_t platform = X_LINK_ANY_PLATFORM;
  XLinkError_t status = X_LINK_SUCCESS;
};

/// The connection to one device. In the stand-in it is the link to a simulated camera; it is
/// created by the device and only handed around.
class XLinkConnection {
 public:
  static std::vector<DeviceInfo> getAllConnectedDevices(XLinkDeviceState_t state = X_LINK_ANY_STATE,
                                                        bool skipInvalidDevices = true,
                                                        XLinkPlatform_t platform = X_LINK_MYRIAD_X);
  static std::tuple<bool, DeviceInfo> getFirstDevice(XLinkDeviceState_t state = X_LINK_ANY_STATE,
                                                     bool skipInvalidDevices = true);
  static std::tuple<bool, DeviceInfo> getDeviceByMxId(std::string mxId,
                                                      XLinkDeviceState_t state = X_LINK_ANY_STATE,
                                                      bool skipInvalidDevice = true);

  /// Internal: the simulated link behind this connection.
  struct Impl;
  explicit XLinkConnection(std::shared_ptr<Impl> impl);
  ~XLinkConnection();
  bool isClosed() const;
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace dai
