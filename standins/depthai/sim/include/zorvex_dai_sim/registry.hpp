#pragma once
#include <string>
#include <vector>

#include "zorvex_dai_sim/device_config.hpp"

namespace zorvex_dai_sim {

/// The simulated devices "plugged in" (re-read from ZORVEX_SIM_DEVICES on every scan) and which
/// of them an open connection holds. Thread-safe.
class Registry {
 public:
  static Registry& instance();
  std::vector<VirtualDeviceConfig> devices() const;
  bool in_use(const std::string& mxid) const;
  /// False when another connection holds the device.
  bool acquire(const std::string& mxid);
  void release(const std::string& mxid);

 private:
  Registry() = default;
};

}  // namespace zorvex_dai_sim
