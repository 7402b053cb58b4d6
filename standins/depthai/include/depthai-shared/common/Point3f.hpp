#pragma once

namespace dai {

/// 3D point; in calibration data the unit is centimetres.
struct Point3f {
  Point3f() = default;
  Point3f(float x, float y, float z) : x(x), y(y), z(z) {}
  float x = 0, y = 0, z = 0;
};

}  // namespace dai
