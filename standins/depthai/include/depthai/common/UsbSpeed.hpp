/*
 * Writes a USB speed to a stream as its bare enumerator name.
 */
#pragma once
#include <ostream>

#include "depthai-shared/common/UsbSpeed.hpp"

inline std::ostream& operator<<(std::ostream& out, const dai::UsbSpeed& speed) {
  switch (speed) {
    case dai::UsbSpeed::LOW:
      return out << "LOW";
    case dai::UsbSpeed::FULL:
      return out << "FULL";
    case dai::UsbSpeed::HIGH:
      return out << "HIGH";
    case dai::UsbSpeed::SUPER:
      return out << "SUPER";
    case dai::UsbSpeed::SUPER_PLUS:
      return out << "SUPER_PLUS";
    // Values not listed above, even an out-of-range integer cast to the enum, land here.
    default:
      return out << "UNKNOWN";
  }
}
