#include "depthai/utility/Initialization.hpp"

namespace dai {

// The simulated camera needs no library start-up (no USB stack, no logging back end).
bool initialize() {
  return true;
}
bool initialize(std::string, bool, void*) {
  return true;
}
bool initialize(const char*, bool, void*) {
  return true;
}
bool initialize(void*) {
  return true;
}

}  // namespace dai
