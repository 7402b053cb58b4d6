/*
 * Keeps one process-wide set of the ids of devices in use, guarded by one mutex; the list of
 * devices comes from the configuration and includes those in use.
 */
#include "zorvex_dai_sim/registry.hpp"

#include <mutex>
#include <set>

namespace zorvex_dai_sim {

namespace {
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& held() {
  static std::set<std::string> s;
  return s;
}
}  // namespace

Registry& Registry::instance() {
  static Registry r;
  return r;
}

std::vector<VirtualDeviceConfig> Registry::devices() const {
  return configured_devices();
}

bool Registry::in_use(const std::string& mxid) const {
  std::lock_guard<std::mutex> lock(registry_mutex());
  return held().count(mxid) != 0;
}

// Test and claim are a single insert under the lock, so of two threads only one gets true.
bool Registry::acquire(const std::string& mxid) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  return held().insert(mxid).second;
}

void Registry::release(const std::string& mxid) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  held().erase(mxid);
}

}  // namespace zorvex_dai_sim
