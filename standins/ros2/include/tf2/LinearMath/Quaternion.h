// tf2::Quaternion: a Hamilton quaternion (x, y, z, w); a unit quaternion rotates v to q v q*.
#ifndef ZORVEX_STANDIN_TF2_LINEARMATH_QUATERNION_H
#define ZORVEX_STANDIN_TF2_LINEARMATH_QUATERNION_H

#include <algorithm>
#include <cmath>

#include "tf2/LinearMath/QuadWord.h"
#include "tf2/LinearMath/Vector3.h"

namespace tf2 {

// Holds a rotation as four numbers in the m_floats array inherited from QuadWord, with w at index
// 3. Values enter through an axis and angle or through Euler angles, are chained by the Hamilton
// product, and leave as an angle, an axis or a vector turned by quatRotate. getAngle, getAxis,
// inverse and slerp assume unit length, which sums, differences and scaling do not keep, so
// normalize first. A quaternion and its negation are the same rotation, hence the shortest-path
// and sign-choosing methods.
class Quaternion : public QuadWord {
 public:
  /// Uninitialized, like tf2.
  Quaternion() {}
  Quaternion(const tf2Scalar& x, const tf2Scalar& y, const tf2Scalar& z, const tf2Scalar& w)
      : QuadWord(x, y, z, w) {}
  /// Rotation by `angle` (rad) about `axis` (normalised here).
  Quaternion(const Vector3& axis, const tf2Scalar& angle) { setRotation(axis, angle); }

  void setRotation(const Vector3& axis, const tf2Scalar& angle) {
    const tf2Scalar d = axis.length();
    // Dividing by the length here folds the axis normalisation into the sine factor, so the axis
    // must be non-zero. Axis (0, 0, 2) with angle pi/2 gives s = 0.7071 / 2 = 0.3536, then z = 2 *
    // 0.3536 = 0.7071 and w = 0.7071.
    const tf2Scalar s = std::sin(angle * tf2Scalar(0.5)) / d;
    setValue(axis.x() * s, axis.y() * s, axis.z() * s, std::cos(angle * tf2Scalar(0.5)));
  }
  /// Yaw about Y, pitch about X, roll about Z (tf2's Euler convention).
  void setEuler(const tf2Scalar& yaw, const tf2Scalar& pitch, const tf2Scalar& roll) {
    const tf2Scalar hy = yaw * 0.5, hp = pitch * 0.5, hr = roll * 0.5;
    const tf2Scalar cy = std::cos(hy), sy = std::sin(hy), cp = std::cos(hp), sp = std::sin(hp),
                    cr = std::cos(hr), sr = std::sin(hr);
    // This is the expanded product qy(yaw) qx(pitch) qz(roll). A yaw of pi/2 alone therefore lands
    // in y (0.7071), whereas the same yaw passed to setRPY lands in z.
    setValue(cr * sp * cy + sr * cp * sy, cr * cp * sy - sr * sp * cy, sr * cp * cy - cr * sp * sy,
             cr * cp * cy + sr * sp * sy);
  }
  /// Fixed-axis roll about X, then pitch about Y, then yaw about Z: q = qz(yaw) qy(pitch) qx(roll).
  void setRPY(const tf2Scalar& roll, const tf2Scalar& pitch, const tf2Scalar& yaw) {
    const tf2Scalar hr = roll * 0.5, hp = pitch * 0.5, hy = yaw * 0.5;
    const tf2Scalar cr = std::cos(hr), sr = std::sin(hr), cp = std::cos(hp), sp = std::sin(hp),
                    cy = std::cos(hy), sy = std::sin(hy);
    setValue(sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy, cr * cp * sy - sr * sp * cy,
             cr * cp * cy + sr * sp * sy);
  }

  const tf2Scalar& getW() const { return m_floats[3]; }

  Quaternion& operator+=(const Quaternion& q) {
    m_floats[0] += q.x();
    m_floats[1] += q.y();
    m_floats[2] += q.z();
    m_floats[3] += q.m_floats[3];
    return *this;
  }
  Quaternion& operator-=(const Quaternion& q) {
    m_floats[0] -= q.x();
    m_floats[1] -= q.y();
    m_floats[2] -= q.z();
    m_floats[3] -= q.m_floats[3];
    return *this;
  }
  Quaternion& operator*=(const tf2Scalar& s) {
    for (double& f : m_floats)
      f *= s;
    return *this;
  }
  /// Hamilton product this * q.
  Quaternion& operator*=(const Quaternion& q) {
    // All four arguments are computed before setValue runs, so the old components are used
    // throughout and q may be this same object.
    setValue(m_floats[3] * q.x() + m_floats[0] * q.m_floats[3] + m_floats[1] * q.z() -
                 m_floats[2] * q.y(),
             m_floats[3] * q.y() + m_floats[1] * q.m_floats[3] + m_floats[2] * q.x() -
                 m_floats[0] * q.z(),
             m_floats[3] * q.z() + m_floats[2] * q.m_floats[3] + m_floats[0] * q.y() -
                 m_floats[1] * q.x(),
             m_floats[3] * q.m_floats[3] - m_floats[0] * q.x() - m_floats[1] * q.y() -
                 m_floats[2] * q.z());
    return *this;
  }
  Quaternion& operator/=(const tf2Scalar& s) { return *this *= tf2Scalar(1.0) / s; }

  tf2Scalar dot(const Quaternion& q) const {
    return m_floats[0] * q.x() + m_floats[1] * q.y() + m_floats[2] * q.z() +
           m_floats[3] * q.m_floats[3];
  }
  tf2Scalar length2() const { return dot(*this); }
  tf2Scalar length() const { return std::sqrt(length2()); }
  // Needs a non-zero length: a zero quaternion would come out as NaN.
  Quaternion& normalize() { return *this /= length(); }
  Quaternion normalized() const;
  /// Half the angle between the two rotations' quaternions.
  tf2Scalar angle(const Quaternion& q) const {
    const tf2Scalar s = std::sqrt(length2() * q.length2());
    // Rounding can push the ratio slightly past 1 or -1, where acos returns NaN, so it is clamped
    // first.
    return std::acos(std::max(tf2Scalar(-1), std::min(tf2Scalar(1), dot(q) / s)));
  }
  tf2Scalar angleShortestPath(const Quaternion& q) const {
    const tf2Scalar s = std::sqrt(length2() * q.length2());
    const tf2Scalar d = dot(q);
    // fabs treats q and -q as one rotation, and the factor 2 turns the half angle into the full
    // one, giving a result in [0, pi]. For w = 1 against w = -1, angle() gives pi but this gives
    // 0.
    return std::acos(std::max(tf2Scalar(-1), std::min(tf2Scalar(1), std::fabs(d) / s))) * 2.0;
  }
  /// Rotation angle in [0, 2 pi].
  tf2Scalar getAngle() const {
    return tf2Scalar(2.) * std::acos(std::max(tf2Scalar(-1), std::min(tf2Scalar(1), m_floats[3])));
  }
  tf2Scalar getAngleShortestPath() const {
    const tf2Scalar a = getAngle();
    // Folds a turn of more than pi into the equivalent turn the other way: w = -0.7071 gives a = 3
    // pi/2 and a result of pi/2.
    return a > TF2SIMD_PI ? TF2SIMD_2_PI - a : a;
  }
  Vector3 getAxis() const {
    // For a unit quaternion this is the squared sine of the half angle, which is also the squared
    // length of the (x, y, z) part.
    const tf2Scalar s2 = tf2Scalar(1.) - m_floats[3] * m_floats[3];
    // Near a zero or full turn the axis is undefined and the division would blow up, so an
    // arbitrary unit axis is returned. Otherwise the axis belongs with getAngle(); when w is
    // negative it must be reversed to go with getAngleShortestPath().
    if (s2 < tf2Scalar(10.) * 2.2204460492503131e-16) return Vector3(1.0, 0.0, 0.0);
    const tf2Scalar s = std::sqrt(s2);
    return Vector3(m_floats[0] / s, m_floats[1] / s, m_floats[2] / s);
  }
  /// The conjugate (the inverse of a unit quaternion).
  Quaternion inverse() const {
    return Quaternion(-m_floats[0], -m_floats[1], -m_floats[2], m_floats[3]);
  }
  Quaternion operator+(const Quaternion& q) const {
    return Quaternion(x() + q.x(), y() + q.y(), z() + q.z(), m_floats[3] + q.m_floats[3]);
  }
  Quaternion operator-(const Quaternion& q) const {
    return Quaternion(x() - q.x(), y() - q.y(), z() - q.z(), m_floats[3] - q.m_floats[3]);
  }
  Quaternion operator-() const { return Quaternion(-x(), -y(), -z(), -m_floats[3]); }
  Quaternion operator*(const tf2Scalar& s) const {
    return Quaternion(x() * s, y() * s, z() * s, m_floats[3] * s);
  }
  Quaternion operator/(const tf2Scalar& s) const { return *this * (tf2Scalar(1.0) / s); }
  Quaternion farthest(const Quaternion& qd) const {
    const Quaternion diff = *this - qd, sum = *this + qd;
    // Chooses between qd and -qd by squared distance: diff measures the way to qd, sum the way to
    // -qd.
    return diff.dot(diff) > sum.dot(sum) ? qd : -qd;
  }
  Quaternion nearest(const Quaternion& qd) const {
    const Quaternion diff = *this - qd, sum = *this + qd;
    // Useful before blending, since the result lies on the same side as this. With this = (0, 0,
    // 0, 1) and qd = (0, 0, 0, -1), diff gives 4 and sum gives 0, so -qd is returned. A tie also
    // returns -qd.
    return diff.dot(diff) < sum.dot(sum) ? qd : -qd;
  }
  /// Spherical interpolation from this (t = 0) to q (t = 1) along the shorter arc.
  Quaternion slerp(const Quaternion& q, const tf2Scalar& t) const {
    tf2Scalar d = dot(q);
    Quaternion target = q;
    // A negative dot product means q lies on the far side; its negation is the same rotation
    // reached by the shorter arc.
    if (d < 0) {
      d = -d;
      target = -q;
    }
    // For nearly equal inputs sin(theta) approaches zero and the weights below lose precision, so
    // a straight blend is used and brought back to unit length.
    if (d > tf2Scalar(0.9995)) {
      return (*this * (1 - t) + target * t).normalized();
    }
    const tf2Scalar theta = std::acos(std::min(tf2Scalar(1), d));
    const tf2Scalar s = std::sin(theta);
    // The weights keep a unit result for unit inputs. From the identity to 90 degrees about Z at t
    // = 0.5, theta is pi/4 and both weights are 0.5412, giving z = 0.3827 and w = 0.9239, which is
    // 45 degrees. t is not clamped.
    const tf2Scalar a = std::sin((1 - t) * theta) / s, b = std::sin(t * theta) / s;
    return *this * a + target * b;
  }

  static const Quaternion& getIdentity() {
    static const Quaternion identity(0., 0., 0., 1.);
    return identity;
  }
};

// Order matters: when applied to a vector, q1 * q2 turns it by q2 first and then by q1.
inline Quaternion operator*(const Quaternion& q1, const Quaternion& q2) {
  Quaternion r = q1;
  r *= q2;
  return r;
}
/// q * (v, 0).
inline Quaternion operator*(const Quaternion& q, const Vector3& w) {
  return q * Quaternion(w.x(), w.y(), w.z(), 0.0);
}
/// (v, 0) * q.
inline Quaternion operator*(const Vector3& w, const Quaternion& q) {
  return Quaternion(w.x(), w.y(), w.z(), 0.0) * q;
}
inline tf2Scalar dot(const Quaternion& q1, const Quaternion& q2) {
  return q1.dot(q2);
}
inline tf2Scalar length(const Quaternion& q) {
  return q.length();
}
inline tf2Scalar angle(const Quaternion& q1, const Quaternion& q2) {
  return q1.angle(q2);
}
inline tf2Scalar angleShortestPath(const Quaternion& q1, const Quaternion& q2) {
  return q1.angleShortestPath(q2);
}
inline Quaternion inverse(const Quaternion& q) {
  return q.inverse();
}
inline Quaternion slerp(const Quaternion& q1, const Quaternion& q2, const tf2Scalar& t) {
  return q1.slerp(q2, t);
}
/// q v q*: v rotated by the unit quaternion q.
inline Vector3 quatRotate(const Quaternion& rotation, const Vector3& v) {
  // The vector travels as a quaternion with w = 0. Because inverse() is only the conjugate, a
  // non-unit rotation would also scale the result by its squared length.
  const Quaternion q = rotation * v * rotation.inverse();
  return Vector3(q.getX(), q.getY(), q.getZ());
}
/// The rotation taking direction v0 to direction v1 (both non-zero).
inline Quaternion shortestArcQuat(const Vector3& v0, const Vector3& v1) {
  const Vector3 a = v0.normalized(), b = v1.normalized();
  const Vector3 c = a.cross(b);
  const tf2Scalar d = a.dot(b);
  // Opposite directions make the cross product vanish and s go to zero, so this case is a half
  // turn (w = 0) about some axis perpendicular to a.
  if (d < -1.0 + 1e-12) {
    // Crossing with X unless a lies close to X keeps the product well away from zero. For a = (1,
    // 0, 0) the Y axis is used and n = (0, 0, 1).
    Vector3 n = std::fabs(a.x()) < 0.9 ? a.cross(Vector3(1, 0, 0)) : a.cross(Vector3(0, 1, 0));
    n.normalize();
    return Quaternion(n.x(), n.y(), n.z(), 0.0);
  }
  // s equals twice the cosine of the half angle, so c / s has the length of its sine and s / 2 is
  // w. From X to Y, d = 0 and s = 1.4142, giving z = w = 0.7071.
  const tf2Scalar s = std::sqrt((1.0 + d) * 2.0);
  return Quaternion(c.x() / s, c.y() / s, c.z() / s, s * 0.5);
}
// Normalises the caller's own vectors in place, unlike shortestArcQuat, which works on copies.
inline Quaternion shortestArcQuatNormalize2(Vector3& v0, Vector3& v1) {
  v0.normalize();
  v1.normalize();
  return shortestArcQuat(v0, v1);
}

inline Quaternion Quaternion::normalized() const {
  return *this / length();
}

}  // namespace tf2

#endif  // ZORVEX_STANDIN_TF2_LINEARMATH_QUATERNION_H
