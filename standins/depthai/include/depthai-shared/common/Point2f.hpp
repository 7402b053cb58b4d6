#pragma once

namespace dai {

/// 2D point (pixels or normalised coordinates, as the using call states).
struct Point2f {
  Point2f() = default;
  Point2f(float x, float y) : x(x), y(y) {}
  float x = 0, y = 0;
};

}  // namespace dai
