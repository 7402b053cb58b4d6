/*
 * Lists the simulated devices as DeviceInfo records and converts those records to and from the
 * XLink descriptor struct. getAllConnectedDevices reads the shared registry, and both lookup
 * methods search its result, so they follow the same states and order. A device's state is worked
 * out at each call from whether it is in use, so a returned record is a snapshot. A connection
 * holds an Impl, whose device decides whether the link counts as closed.
 */
#include "depthai/xlink/XLinkConnection.hpp"

#include <cstring>

#include "xlink/XLinkConnectionImpl.hpp"
#include "zorvex_dai_sim/registry.hpp"

namespace dai {

namespace {
// A value without a case of its own also comes out as X_LINK_ANY_STATE.
const char* state_name(XLinkDeviceState_t s) {
  switch (s) {
    case X_LINK_BOOTED:
      return "X_LINK_BOOTED";
    case X_LINK_UNBOOTED:
      return "X_LINK_UNBOOTED";
    case X_LINK_BOOTLOADER:
      return "X_LINK_BOOTLOADER";
    case X_LINK_FLASH_BOOTED:
      return "X_LINK_FLASH_BOOTED";
    case X_LINK_BOOTED_NON_EXCLUSIVE:
      return "X_LINK_BOOTED_NON_EXCLUSIVE";
    default:
      return "X_LINK_ANY_STATE";
  }
}
const char* protocol_name(XLinkProtocol_t p) {
  switch (p) {
    case X_LINK_USB_VSC:
      return "X_LINK_USB_VSC";
    case X_LINK_USB_CDC:
      return "X_LINK_USB_CDC";
    case X_LINK_PCIE:
      return "X_LINK_PCIE";
    case X_LINK_IPC:
      return "X_LINK_IPC";
    case X_LINK_TCP_IP:
      return "X_LINK_TCP_IP";
    default:
      return "X_LINK_ANY_PROTOCOL";
  }
}
const char* platform_name(XLinkPlatform_t p) {
  switch (p) {
    case X_LINK_MYRIAD_2:
      return "X_LINK_MYRIAD_2";
    case X_LINK_MYRIAD_X:
      return "X_LINK_MYRIAD_X";
    default:
      return "X_LINK_ANY_PLATFORM";
  }
}
}  // namespace

DeviceInfo::DeviceInfo(std::string name, std::string mxid, XLinkDeviceState_t state,
                       XLinkProtocol_t protocol, XLinkPlatform_t platform, XLinkError_t status)
    : name(std::move(name)),
      mxid(std::move(mxid)),
      state(state),
      protocol(protocol),
      platform(platform),
      status(status) {}

// A dot decides the field: "1.2" is kept as name, "ABC123" as mxid, and an empty string also goes
// to mxid.
DeviceInfo::DeviceInfo(std::string mxidOrName) {
  if (mxidOrName.find('.') != std::string::npos)
    name = std::move(mxidOrName);
  else
    mxid = std::move(mxidOrName);
}

// strnlen stops at the array's end, so text that fills the array without a terminator is still
// read within bounds.
DeviceInfo::DeviceInfo(const deviceDesc_t& desc)
    : name(desc.name, strnlen(desc.name, sizeof desc.name)),
      mxid(desc.mxid, strnlen(desc.mxid, sizeof desc.mxid)),
      state(desc.state),
      protocol(desc.protocol),
      platform(desc.platform),
      status(desc.status) {}

deviceDesc_t DeviceInfo::getXLinkDeviceDesc() const {
  deviceDesc_t d{};
  d.protocol = protocol;
  d.platform = platform;
  d.state = state;
  d.status = status;
  // Copying at most one byte less than the array holds keeps the zero from d{} as terminator;
  // longer strings are cut to fit.
  std::strncpy(d.name, name.c_str(), sizeof d.name - 1);
  std::strncpy(d.mxid, mxid.c_str(), sizeof d.mxid - 1);
  d.nameHintOnly = 0;
  return d;
}

std::string DeviceInfo::getMxId() const {
  return mxid;
}

// Any status other than X_LINK_SUCCESS prints as X_LINK_ERROR, so the exact code is not shown.
std::string DeviceInfo::toString() const {
  return "DeviceInfo(name=" + name + ", mxid=" + mxid + ", " + state_name(state) + ", " +
         protocol_name(protocol) + ", " + platform_name(platform) + ", " +
         (status == X_LINK_SUCCESS ? "X_LINK_SUCCESS" : "X_LINK_ERROR") + ")";
}

// The unnamed bool and platform arguments have no effect; state is the one filter.
std::vector<DeviceInfo> XLinkConnection::getAllConnectedDevices(XLinkDeviceState_t state, bool,
                                                                XLinkPlatform_t) {
  auto& reg = zorvex_dai_sim::Registry::instance();
  std::vector<DeviceInfo> out;
  for (const auto& c : reg.devices()) {
    // Just two states arise here, so asking for X_LINK_BOOTLOADER returns an empty list, while
    // X_LINK_ANY_STATE returns every device.
    const XLinkDeviceState_t s = reg.in_use(c.mxid) ? X_LINK_BOOTED : X_LINK_UNBOOTED;
    if (state != X_LINK_ANY_STATE && state != s) continue;
    out.emplace_back(c.name, c.mxid, s, X_LINK_USB_VSC, X_LINK_MYRIAD_X, X_LINK_SUCCESS);
  }
  return out;
}

std::tuple<bool, DeviceInfo> XLinkConnection::getFirstDevice(XLinkDeviceState_t state, bool skip) {
  const auto all = getAllConnectedDevices(state, skip);
  // front() needs a non-empty list, so no match returns false with a default DeviceInfo.
  if (all.empty()) return {false, DeviceInfo{}};
  return {true, all.front()};
}

// The mxid must match exactly and the device must be in the requested state: one in use is not
// found under X_LINK_UNBOOTED.
std::tuple<bool, DeviceInfo> XLinkConnection::getDeviceByMxId(std::string mxId,
                                                              XLinkDeviceState_t state, bool skip) {
  for (const auto& d : getAllConnectedDevices(state, skip))
    if (d.mxid == mxId) return {true, d};
  return {false, DeviceInfo{}};
}

XLinkConnection::XLinkConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
XLinkConnection::~XLinkConnection() = default;
bool XLinkConnection::isClosed() const {
  // The tests run left to right, so a missing Impl or device counts as closed and is not
  // dereferenced.
  return !impl_ || !impl_->device || !impl_->device->running();
}

}  // namespace dai
