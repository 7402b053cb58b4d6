/*
 * Signed codes for flipping or rotating an image; AUTO is -1, which makes NORMAL 0.
 */
#pragma once
#include <cstdint>

namespace dai {

enum class CameraImageOrientation : int32_t {
  AUTO = -1,
  NORMAL,
  HORIZONTAL_MIRROR,
  VERTICAL_FLIP,
  ROTATE_180_DEG
};

}  // namespace dai
