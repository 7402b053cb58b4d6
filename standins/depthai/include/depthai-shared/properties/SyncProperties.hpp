#pragma once
#include <cstdint>

#include "depthai-shared/common/ProcessorType.hpp"
#include "depthai-shared/properties/Properties.hpp"

namespace dai {

struct SyncProperties : Properties {
  /// Largest spread of the members' device timestamps in one group, nanoseconds.
  uint64_t syncThresholdNs = 10000000;
  /// -1: send synced groups only; 0: send once every input has a message; N: try N times.
  int32_t syncAttempts = -1;
  ProcessorType processor = ProcessorType::LEON_CSS;
};

}  // namespace dai
