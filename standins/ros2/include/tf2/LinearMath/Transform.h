// tf2::Transform: a rigid transform (basis R, origin t) mapping child-frame points x to R x + t in
// the parent frame; composition a * b applies b first.
#ifndef ZORVEX_STANDIN_TF2_LINEARMATH_TRANSFORM_H
#define ZORVEX_STANDIN_TF2_LINEARMATH_TRANSFORM_H

#include "tf2/LinearMath/Matrix3x3.h"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Vector3.h"

namespace tf2 {

// Moves points and orientations between a child frame and its parent, and chains or undoes such
// moves. The rotation is stored as a matrix, and quaternions are converted on the way in and out.
// The inverse operations use the transpose in place of a true matrix inverse, so the basis must
// stay a pure rotation, also when it is edited through the reference from getBasis().
class Transform {
 public:
  /// Uninitialized, like tf2.
  Transform() {}
  explicit Transform(const Quaternion& q,
                     const Vector3& c = Vector3(tf2Scalar(0), tf2Scalar(0), tf2Scalar(0)))
      : m_basis(q), m_origin(c) {}
  explicit Transform(const Matrix3x3& b,
                     const Vector3& c = Vector3(tf2Scalar(0), tf2Scalar(0), tf2Scalar(0)))
      : m_basis(b), m_origin(c) {}
  Transform(const Transform& other) = default;
  Transform& operator=(const Transform& other) = default;

  void mult(const Transform& t1, const Transform& t2) {
    m_basis = t1.m_basis * t2.m_basis;
    // t1 is read again here after m_basis has been written, so t1 must be a different object from
    // this one.
    m_origin = t1(t2.m_origin);
  }
  Vector3 operator()(const Vector3& x) const { return m_basis * x + m_origin; }
  Vector3 operator*(const Vector3& x) const { return (*this)(x); }
  // Turns an orientation only; the origin plays no part.
  Quaternion operator*(const Quaternion& q) const { return getRotation() * q; }

  Matrix3x3& getBasis() { return m_basis; }
  const Matrix3x3& getBasis() const { return m_basis; }
  Vector3& getOrigin() { return m_origin; }
  const Vector3& getOrigin() const { return m_origin; }
  // Computed from the matrix on each call. The sign of a quaternion once passed in is not kept,
  // since q and -q give the same matrix.
  Quaternion getRotation() const {
    Quaternion q;
    m_basis.getRotation(q);
    return q;
  }
  void setOrigin(const Vector3& origin) { m_origin = origin; }
  void setBasis(const Matrix3x3& basis) { m_basis = basis; }
  void setRotation(const Quaternion& q) { m_basis.setRotation(q); }
  void setIdentity() {
    m_basis.setIdentity();
    m_origin.setValue(0.0, 0.0, 0.0);
  }
  Transform& operator*=(const Transform& t) {
    // The origin must be updated first because it needs the old basis. With a 90 degree yaw and
    // origin (1, 0, 0), multiplying by a pure shift of (1, 0, 0) gives origin (1, 1, 0).
    m_origin += m_basis * t.m_origin;
    m_basis *= t.m_basis;
    return *this;
  }
  /// (R^T, -R^T t).
  Transform inverse() const {
    const Matrix3x3 inv = m_basis.transpose();
    return Transform(inv, inv * -m_origin);
  }
  /// this^-1 * t.
  Transform inverseTimes(const Transform& t) const {
    const Vector3 v = t.getOrigin() - m_origin;
    // A vector on the left of the matrix multiplies by its transpose, so this is R^T v without
    // building the transpose.
    return Transform(m_basis.transposeTimes(t.m_basis), v * m_basis);
  }
  Transform operator*(const Transform& t) const {
    return Transform(m_basis * t.m_basis, (*this)(t.m_origin));
  }
  /// R^T (v - t).
  Vector3 invXform(const Vector3& inVec) const {
    const Vector3 v = inVec - m_origin;
    return m_basis.transpose() * v;
  }
  static const Transform& getIdentity() {
    static const Transform identity(Matrix3x3::getIdentity(), Vector3(0, 0, 0));
    return identity;
  }

 private:
  Matrix3x3 m_basis;
  Vector3 m_origin;
};

inline bool operator==(const Transform& t1, const Transform& t2) {
  // Exact comparison without tolerance, so transforms that differ by rounding are unequal.
  return t1.getBasis() == t2.getBasis() && t1.getOrigin() == t2.getOrigin();
}

}  // namespace tf2

#endif  // ZORVEX_STANDIN_TF2_LINEARMATH_TRANSFORM_H
