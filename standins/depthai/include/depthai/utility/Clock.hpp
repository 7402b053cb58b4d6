#pragma once
#include <chrono>

namespace dai {

/// Host clock of the SDK's host-synchronised timestamps.
using Clock = std::chrono::steady_clock;

}  // namespace dai
