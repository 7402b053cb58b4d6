/*
 * USB speed grades in ascending order from UNKNOWN at 0, so they can be compared by rank.
 */
#pragma once
#include <cstdint>

namespace dai {

enum class UsbSpeed : int32_t { UNKNOWN, LOW, FULL, HIGH, SUPER, SUPER_PLUS };

}  // namespace dai
