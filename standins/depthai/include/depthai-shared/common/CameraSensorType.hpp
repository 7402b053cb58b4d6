/*
 * Sensor kinds with explicit values; AUTO is -1, so a zero-initialised value means COLOR.
 */
#pragma once
#include <cstdint>

namespace dai {

enum class CameraSensorType : int32_t { AUTO = -1, COLOR = 0, MONO = 1, TOF = 2, THERMAL = 3 };

}  // namespace dai
