#pragma once
#include <cstdint>

namespace dai {

/// Lens model of a calibrated camera.
enum class CameraModel : int8_t {
  Perspective = 0,
  Fisheye = 1,
  Equirectangular = 2,
  RadialDivision = 3
};

}  // namespace dai
