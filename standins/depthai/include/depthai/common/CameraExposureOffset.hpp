#pragma once
#include <cstdint>

namespace dai {

/// Which instant of the exposure a frame timestamp refers to. Stored stamps mark its end.
enum class CameraExposureOffset : int32_t { START, MIDDLE, END };

}  // namespace dai
