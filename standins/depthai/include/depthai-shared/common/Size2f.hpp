/*
 * Pairs a float width and height, both zero unless given.
 */
#pragma once

namespace dai {

struct Size2f {
  Size2f() = default;
  Size2f(float width, float height) : width(width), height(height) {}
  float width = 0, height = 0;
};

}  // namespace dai
