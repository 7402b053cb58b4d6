// tf2::Vector3: a 3-vector of doubles (a fourth, unused component w for alignment).
#ifndef ZORVEX_STANDIN_TF2_LINEARMATH_VECTOR3_H
#define ZORVEX_STANDIN_TF2_LINEARMATH_VECTOR3_H

#include <algorithm>
#include <cmath>

#include "tf2/LinearMath/Scalar.h"

namespace tf2 {

// Provides the arithmetic, products, measures and interpolation that the rotation and transform
// code builds on. Members that take an assignment form change the vector in place, while the free
// operators return new vectors. The fourth component takes no part in the arithmetic, but equality
// does compare it. Methods that divide by a length, such as normalize and angle, need non-zero
// vectors.
class Vector3 {
 public:
  tf2Scalar m_floats[4];

  /// Uninitialized, like tf2.
  Vector3() {}
  Vector3(const tf2Scalar& x, const tf2Scalar& y, const tf2Scalar& z) {
    m_floats[0] = x;
    m_floats[1] = y;
    m_floats[2] = z;
    // Cleared so that vectors with equal x, y and z also compare equal, as operator== looks at
    // this slot too.
    m_floats[3] = 0;
  }

  Vector3& operator+=(const Vector3& v) {
    m_floats[0] += v.m_floats[0];
    m_floats[1] += v.m_floats[1];
    m_floats[2] += v.m_floats[2];
    return *this;
  }
  Vector3& operator-=(const Vector3& v) {
    m_floats[0] -= v.m_floats[0];
    m_floats[1] -= v.m_floats[1];
    m_floats[2] -= v.m_floats[2];
    return *this;
  }
  Vector3& operator*=(const tf2Scalar& s) {
    m_floats[0] *= s;
    m_floats[1] *= s;
    m_floats[2] *= s;
    return *this;
  }
  Vector3& operator/=(const tf2Scalar& s) { return *this *= tf2Scalar(1.0) / s; }
  Vector3& operator*=(const Vector3& v) {
    m_floats[0] *= v.m_floats[0];
    m_floats[1] *= v.m_floats[1];
    m_floats[2] *= v.m_floats[2];
    return *this;
  }

  tf2Scalar dot(const Vector3& v) const {
    return m_floats[0] * v.m_floats[0] + m_floats[1] * v.m_floats[1] + m_floats[2] * v.m_floats[2];
  }
  tf2Scalar length2() const { return dot(*this); }
  tf2Scalar length() const { return std::sqrt(length2()); }
  tf2Scalar distance2(const Vector3& v) const;
  tf2Scalar distance(const Vector3& v) const;
  Vector3& normalize() { return *this /= length(); }
  Vector3 normalized() const;
  /// Rotates about a unit axis by an angle (rad).
  Vector3 rotate(const Vector3& wAxis, const tf2Scalar angle) const;
  tf2Scalar angle(const Vector3& v) const {
    const tf2Scalar s = std::sqrt(length2() * v.length2());
    // Clamped because rounding can carry the cosine just outside [-1, 1], where acos returns NaN.
    return std::acos(std::max(tf2Scalar(-1), std::min(tf2Scalar(1), dot(v) / s)));
  }
  Vector3 absolute() const {
    return Vector3(std::fabs(m_floats[0]), std::fabs(m_floats[1]), std::fabs(m_floats[2]));
  }
  // Right-handed: X cross Y gives Z, and swapping the operands flips the sign.
  Vector3 cross(const Vector3& v) const {
    return Vector3(m_floats[1] * v.m_floats[2] - m_floats[2] * v.m_floats[1],
                   m_floats[2] * v.m_floats[0] - m_floats[0] * v.m_floats[2],
                   m_floats[0] * v.m_floats[1] - m_floats[1] * v.m_floats[0]);
  }
  // The signed volume of the box spanned by the three vectors; zero when they lie in one plane.
  tf2Scalar triple(const Vector3& v1, const Vector3& v2) const { return dot(v1.cross(v2)); }
  // Index of the smallest signed component, not the smallest magnitude. The strict comparisons
  // send ties to the higher index: (1, 1, 2) gives 1 and (1, 1, 1) gives 2.
  int minAxis() const {
    return m_floats[0] < m_floats[1] ? (m_floats[0] < m_floats[2] ? 0 : 2)
                                     : (m_floats[1] < m_floats[2] ? 1 : 2);
  }
  // Here ties go to the lower index: (1, 2, 2) gives 1 and (1, 1, 1) gives 0.
  int maxAxis() const {
    return m_floats[0] < m_floats[1] ? (m_floats[1] < m_floats[2] ? 2 : 1)
                                     : (m_floats[0] < m_floats[2] ? 2 : 0);
  }
  // t is not clamped, so values outside [0, 1] extrapolate: from 0 to 10 at t = 1.5 gives 15.
  Vector3 lerp(const Vector3& v, const tf2Scalar& t) const {
    return Vector3(m_floats[0] + (v.m_floats[0] - m_floats[0]) * t,
                   m_floats[1] + (v.m_floats[1] - m_floats[1]) * t,
                   m_floats[2] + (v.m_floats[2] - m_floats[2]) * t);
  }

  const tf2Scalar& getX() const { return m_floats[0]; }
  const tf2Scalar& getY() const { return m_floats[1]; }
  const tf2Scalar& getZ() const { return m_floats[2]; }
  void setX(tf2Scalar x) { m_floats[0] = x; }
  void setY(tf2Scalar y) { m_floats[1] = y; }
  void setZ(tf2Scalar z) { m_floats[2] = z; }
  void setW(tf2Scalar w) { m_floats[3] = w; }
  const tf2Scalar& x() const { return m_floats[0]; }
  const tf2Scalar& y() const { return m_floats[1]; }
  const tf2Scalar& z() const { return m_floats[2]; }
  const tf2Scalar& w() const { return m_floats[3]; }

  // Lets a vector be indexed as v[0] to v[3] or passed as a pointer to its components. The pointer
  // is valid only while the vector lives.
  operator tf2Scalar*() { return &m_floats[0]; }
  operator const tf2Scalar*() const { return &m_floats[0]; }

  // Exact comparison that includes w, so a value given to setW can make otherwise equal vectors
  // differ.
  bool operator==(const Vector3& o) const {
    return m_floats[0] == o.m_floats[0] && m_floats[1] == o.m_floats[1] &&
           m_floats[2] == o.m_floats[2] && m_floats[3] == o.m_floats[3];
  }
  bool operator!=(const Vector3& o) const { return !(*this == o); }

  void setValue(const tf2Scalar& x, const tf2Scalar& y, const tf2Scalar& z) {
    m_floats[0] = x;
    m_floats[1] = y;
    m_floats[2] = z;
    m_floats[3] = 0;
  }
  void setZero() { setValue(0, 0, 0); }
  // Tests exact zeros and ignores w; a tiny but non-zero component makes it false.
  bool isZero() const { return m_floats[0] == 0 && m_floats[1] == 0 && m_floats[2] == 0; }
};

inline Vector3 operator+(const Vector3& a, const Vector3& b) {
  return Vector3(a.x() + b.x(), a.y() + b.y(), a.z() + b.z());
}
// Component by component; use dot or cross for the geometric products.
inline Vector3 operator*(const Vector3& a, const Vector3& b) {
  return Vector3(a.x() * b.x(), a.y() * b.y(), a.z() * b.z());
}
inline Vector3 operator-(const Vector3& a, const Vector3& b) {
  return Vector3(a.x() - b.x(), a.y() - b.y(), a.z() - b.z());
}
inline Vector3 operator-(const Vector3& v) {
  return Vector3(-v.x(), -v.y(), -v.z());
}
inline Vector3 operator*(const Vector3& v, const tf2Scalar& s) {
  return Vector3(v.x() * s, v.y() * s, v.z() * s);
}
inline Vector3 operator*(const tf2Scalar& s, const Vector3& v) {
  return v * s;
}
inline Vector3 operator/(const Vector3& v, const tf2Scalar& s) {
  // One division and three multiplications, so the last digit can differ from dividing each
  // component.
  return v * (tf2Scalar(1.0) / s);
}
inline Vector3 operator/(const Vector3& a, const Vector3& b) {
  return Vector3(a.x() / b.x(), a.y() / b.y(), a.z() / b.z());
}

inline tf2Scalar tf2Dot(const Vector3& a, const Vector3& b) {
  return a.dot(b);
}
inline tf2Scalar tf2Distance2(const Vector3& a, const Vector3& b) {
  return a.distance2(b);
}
inline tf2Scalar tf2Distance(const Vector3& a, const Vector3& b) {
  return a.distance(b);
}
inline tf2Scalar tf2Angle(const Vector3& a, const Vector3& b) {
  return a.angle(b);
}
inline Vector3 tf2Cross(const Vector3& a, const Vector3& b) {
  return a.cross(b);
}
inline tf2Scalar tf2Triple(const Vector3& a, const Vector3& b, const Vector3& c) {
  return a.triple(b, c);
}
inline Vector3 lerp(const Vector3& a, const Vector3& b, const tf2Scalar& t) {
  return a.lerp(b, t);
}

// Defined after the class, like the bodies below, because it uses the free operators declared in
// between.
inline tf2Scalar Vector3::distance2(const Vector3& v) const {
  return (v - *this).length2();
}
inline tf2Scalar Vector3::distance(const Vector3& v) const {
  return (v - *this).length();
}
inline Vector3 Vector3::normalized() const {
  return *this / length();
}
inline Vector3 Vector3::rotate(const Vector3& wAxis, const tf2Scalar angle) const {
  // Rodrigues: v cos + (k x v) sin + k (k.v)(1 - cos).
  const Vector3 o = wAxis * wAxis.dot(*this);
  // Splits v into o along the axis, which stays put, and x across it, which turns towards y. For v
  // = (1, 0, 2) about Z by 90 degrees, o = (0, 0, 2), x = (1, 0, 0) and y = (0, 1, 0), giving (0,
  // 1, 2). A non-unit axis would distort o and y.
  const Vector3 x = *this - o;
  const Vector3 y = wAxis.cross(*this);
  return o + x * std::cos(angle) + y * std::sin(angle);
}

}  // namespace tf2

#endif  // ZORVEX_STANDIN_TF2_LINEARMATH_VECTOR3_H
