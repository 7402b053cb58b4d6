// tf2::Matrix3x3: a 3x3 row-major matrix, used as a rotation (maps child coordinates into the
// parent frame when it is the basis of a tf2::Transform).
#ifndef ZORVEX_STANDIN_TF2_LINEARMATH_MATRIX3X3_H
#define ZORVEX_STANDIN_TF2_LINEARMATH_MATRIX3X3_H

#include <cmath>

#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Vector3.h"

namespace tf2 {

// Stores a matrix as three row vectors and converts it to and from quaternions and Euler angles.
// Writes of whole matrices go through setValue, while products are built from tdotx, tdoty and
// tdotz, which dot one column with a vector. The inverse and adjoint share cofac for their 2x2
// determinants. A default-constructed matrix holds indeterminate values, so set it before reading
// it. Nothing here forces the rows to stay orthonormal, yet the quaternion and angle extractions
// assume a rotation.
class Matrix3x3 {
 public:
  /// Uninitialized, like tf2.
  Matrix3x3() {}
  explicit Matrix3x3(const Quaternion& q) { setRotation(q); }
  Matrix3x3(const tf2Scalar& xx, const tf2Scalar& xy, const tf2Scalar& xz, const tf2Scalar& yx,
            const tf2Scalar& yy, const tf2Scalar& yz, const tf2Scalar& zx, const tf2Scalar& zy,
            const tf2Scalar& zz) {
    setValue(xx, xy, xz, yx, yy, yz, zx, zy, zz);
  }

  // Columns are not contiguous in the row storage, so this returns a copy, while getRow and
  // operator[] return references into the matrix. The index must be 0 to 2.
  Vector3 getColumn(int i) const { return Vector3(m_el[0][i], m_el[1][i], m_el[2][i]); }
  const Vector3& getRow(int i) const { return m_el[i]; }
  Vector3& operator[](int i) { return m_el[i]; }
  const Vector3& operator[](int i) const { return m_el[i]; }

  Matrix3x3& operator*=(const Matrix3x3& m) {
    // All nine products are computed into temporaries before setValue overwrites any row, so
    // multiplying a matrix by itself in place works. Each entry is a row of this matrix dotted
    // with a column of m.
    setValue(m.tdotx(m_el[0]), m.tdoty(m_el[0]), m.tdotz(m_el[0]), m.tdotx(m_el[1]),
             m.tdoty(m_el[1]), m.tdotz(m_el[1]), m.tdotx(m_el[2]), m.tdoty(m_el[2]),
             m.tdotz(m_el[2]));
    return *this;
  }

  void setValue(const tf2Scalar& xx, const tf2Scalar& xy, const tf2Scalar& xz, const tf2Scalar& yx,
                const tf2Scalar& yy, const tf2Scalar& yz, const tf2Scalar& zx, const tf2Scalar& zy,
                const tf2Scalar& zz) {
    m_el[0].setValue(xx, xy, xz);
    m_el[1].setValue(yx, yy, yz);
    m_el[2].setValue(zx, zy, zz);
  }
  /// The rotation matrix of q (q need not be unit: scaled by 2/|q|^2).
  void setRotation(const Quaternion& q) {
    // The quaternion must be nonzero, since a zero length makes the scale infinite and the entries
    // NaN. For (0, 0, 1, 1), d is 2 and s is 1, so wz and zz are 1 and the rows become (0, -1, 0),
    // (1, 0, 0), (0, 0, 1): a quarter turn about z.
    const tf2Scalar d = q.length2();
    const tf2Scalar s = tf2Scalar(2.0) / d;
    const tf2Scalar xs = q.x() * s, ys = q.y() * s, zs = q.z() * s;
    const tf2Scalar wx = q.w() * xs, wy = q.w() * ys, wz = q.w() * zs;
    const tf2Scalar xx = q.x() * xs, xy = q.x() * ys, xz = q.x() * zs;
    const tf2Scalar yy = q.y() * ys, yz = q.y() * zs, zz = q.z() * zs;
    setValue(1.0 - (yy + zz), xy - wz, xz + wy, xy + wz, 1.0 - (xx + zz), yz - wx, xz - wy, yz + wx,
             1.0 - (xx + yy));
  }
  void setEulerYPR(const tf2Scalar& yaw, const tf2Scalar& pitch, const tf2Scalar& roll) {
    // R = Rz(yaw) Ry(pitch) Rx(roll).
    const tf2Scalar ci = std::cos(roll), cj = std::cos(pitch), ch = std::cos(yaw);
    const tf2Scalar si = std::sin(roll), sj = std::sin(pitch), sh = std::sin(yaw);
    const tf2Scalar cc = ci * ch, cs = ci * sh, sc = si * ch, ss = si * sh;
    setValue(cj * ch, sj * sc - cs, sj * cc + ss, cj * sh, sj * ss + cc, sj * cs - sc, -sj, cj * si,
             cj * ci);
  }
  // The argument order is reversed between the two setters; the resulting rotation is the same.
  void setRPY(tf2Scalar roll, tf2Scalar pitch, tf2Scalar yaw) { setEulerYPR(yaw, pitch, roll); }
  void setIdentity() { setValue(1, 0, 0, 0, 1, 0, 0, 0, 1); }
  static const Matrix3x3& getIdentity() {
    static const Matrix3x3 identity(1, 0, 0, 0, 1, 0, 0, 0, 1);
    return identity;
  }

  /// The quaternion of this rotation matrix (trace method, largest-diagonal branch otherwise).
  void getRotation(Quaternion& q) const {
    // For a rotation the trace equals 4w^2 - 1, so a positive trace means w is large enough to
    // divide by. The identity has trace 3, giving s = 2 and w = 1. The array t is ordered x, y, z,
    // w.
    const tf2Scalar trace = m_el[0].x() + m_el[1].y() + m_el[2].z();
    tf2Scalar t[4];
    if (trace > 0.0) {
      tf2Scalar s = std::sqrt(trace + 1.0);
      t[3] = s * 0.5;
      s = 0.5 / s;
      t[0] = (m_el[2].y() - m_el[1].z()) * s;
      t[1] = (m_el[0].z() - m_el[2].x()) * s;
      t[2] = (m_el[1].x() - m_el[0].y()) * s;
    } else {
      // With a small w, the largest diagonal entry picks the largest of x, y and z as the divisor.
      // A half turn about z has diagonal (-1, -1, 1), so i is 2, s is 2 and z becomes 1. The
      // cyclic j and k keep the signs of the differences right.
      const int i = m_el[0].x() < m_el[1].y() ? (m_el[1].y() < m_el[2].z() ? 2 : 1)
                                              : (m_el[0].x() < m_el[2].z() ? 2 : 0);
      const int j = (i + 1) % 3;
      const int k = (i + 2) % 3;
      tf2Scalar s = std::sqrt(m_el[i][i] - m_el[j][j] - m_el[k][k] + 1.0);
      t[i] = s * 0.5;
      s = 0.5 / s;
      t[3] = (m_el[k][j] - m_el[j][k]) * s;
      t[j] = (m_el[j][i] + m_el[i][j]) * s;
      t[k] = (m_el[k][i] + m_el[i][k]) * s;
    }
    q.setValue(t[0], t[1], t[2], t[3]);
  }

  /// R = Rz(yaw) Ry(pitch) Rx(roll); solution 1 or 2 of the two equivalent angle sets.
  void getEulerYPR(tf2Scalar& yaw, tf2Scalar& pitch, tf2Scalar& roll,
                   unsigned int solution_number = 1) const {
    tf2Scalar y1, p1, r1, y2, p2, r2;
    // The lower-left entry is -sin(pitch). At magnitude 1 the cosine used as a divisor below
    // vanishes, and rounding slightly past 1 would make asin return NaN, so both cases stay out of
    // that branch.
    if (std::fabs(m_el[2].x()) >= 1) {
      y1 = y2 = 0;
      const tf2Scalar delta = std::atan2(m_el[2].y(), m_el[2].z());
      if (m_el[2].x() < 0) {
        p1 = p2 = TF2SIMD_PI / tf2Scalar(2.0);
        r1 = r2 = delta;
      } else {
        p1 = p2 = -TF2SIMD_PI / tf2Scalar(2.0);
        r1 = r2 = delta;
      }
    } else {
      // An entry of -0.5 gives pitches of 30 and 150 degrees. Their cosines have opposite signs,
      // so dividing by the matching cosine before atan2 puts each roll and yaw in the right
      // quadrant.
      p1 = -std::asin(m_el[2].x());
      p2 = TF2SIMD_PI - p1;
      r1 = std::atan2(m_el[2].y() / std::cos(p1), m_el[2].z() / std::cos(p1));
      r2 = std::atan2(m_el[2].y() / std::cos(p2), m_el[2].z() / std::cos(p2));
      y1 = std::atan2(m_el[1].x() / std::cos(p1), m_el[0].x() / std::cos(p1));
      y2 = std::atan2(m_el[1].x() / std::cos(p2), m_el[0].x() / std::cos(p2));
    }
    // Any number other than 1, including 0, selects the second solution.
    if (solution_number == 1) {
      yaw = y1;
      pitch = p1;
      roll = r1;
    } else {
      yaw = y2;
      pitch = p2;
      roll = r2;
    }
  }
  void getRPY(tf2Scalar& roll, tf2Scalar& pitch, tf2Scalar& yaw,
              unsigned int solution_number = 1) const {
    getEulerYPR(yaw, pitch, roll, solution_number);
  }

  // Multiplies each column by the matching component of s, as a product with a diagonal matrix on
  // the right would.
  Matrix3x3 scaled(const Vector3& s) const {
    return Matrix3x3(m_el[0].x() * s.x(), m_el[0].y() * s.y(), m_el[0].z() * s.z(),
                     m_el[1].x() * s.x(), m_el[1].y() * s.y(), m_el[1].z() * s.z(),
                     m_el[2].x() * s.x(), m_el[2].y() * s.y(), m_el[2].z() * s.z());
  }
  tf2Scalar determinant() const { return m_el[0].triple(m_el[1], m_el[2]); }
  // This is the transposed cofactor matrix; swapped column indices in some cofac calls supply the
  // alternating signs.
  Matrix3x3 adjoint() const {
    return Matrix3x3(cofac(1, 1, 2, 2), cofac(0, 2, 2, 1), cofac(0, 1, 1, 2), cofac(1, 2, 2, 0),
                     cofac(0, 0, 2, 2), cofac(0, 2, 1, 0), cofac(1, 0, 2, 1), cofac(0, 1, 2, 0),
                     cofac(0, 0, 1, 1));
  }
  Matrix3x3 absolute() const {
    return Matrix3x3(std::fabs(m_el[0].x()), std::fabs(m_el[0].y()), std::fabs(m_el[0].z()),
                     std::fabs(m_el[1].x()), std::fabs(m_el[1].y()), std::fabs(m_el[1].z()),
                     std::fabs(m_el[2].x()), std::fabs(m_el[2].y()), std::fabs(m_el[2].z()));
  }
  Matrix3x3 transpose() const {
    return Matrix3x3(m_el[0].x(), m_el[1].x(), m_el[2].x(), m_el[0].y(), m_el[1].y(), m_el[2].y(),
                     m_el[0].z(), m_el[1].z(), m_el[2].z());
  }
  Matrix3x3 inverse() const {
    // These cofactors form the first column of the adjoint, and their dot product with row 0 is
    // the determinant, so they serve twice. For diagonal (2, 4, 5), co is (20, 0, 0), det is 40
    // and the first entry is 0.5. The matrix must be nonsingular, as det is not tested.
    const Vector3 co(cofac(1, 1, 2, 2), cofac(1, 2, 2, 0), cofac(1, 0, 2, 1));
    const tf2Scalar det = m_el[0].dot(co);
    const tf2Scalar s = tf2Scalar(1.0) / det;
    return Matrix3x3(co.x() * s, cofac(0, 2, 2, 1) * s, cofac(0, 1, 1, 2) * s, co.y() * s,
                     cofac(0, 0, 2, 2) * s, cofac(0, 2, 1, 0) * s, co.z() * s,
                     cofac(0, 1, 2, 0) * s, cofac(0, 0, 1, 1) * s);
  }
  /// this^T * m.
  Matrix3x3 transposeTimes(const Matrix3x3& m) const { return transpose() * m; }
  /// this * m^T.
  Matrix3x3 timesTranspose(const Matrix3x3& m) const { return *this * m.transpose(); }

  tf2Scalar tdotx(const Vector3& v) const {
    return m_el[0].x() * v.x() + m_el[1].x() * v.y() + m_el[2].x() * v.z();
  }
  tf2Scalar tdoty(const Vector3& v) const {
    return m_el[0].y() * v.x() + m_el[1].y() * v.y() + m_el[2].y() * v.z();
  }
  tf2Scalar tdotz(const Vector3& v) const {
    return m_el[0].z() * v.x() + m_el[1].z() * v.y() + m_el[2].z() * v.z();
  }
  tf2Scalar cofac(int r1, int c1, int r2, int c2) const {
    return m_el[r1][c1] * m_el[r2][c2] - m_el[r1][c2] * m_el[r2][c1];
  }

  friend Matrix3x3 operator*(const Matrix3x3& m1, const Matrix3x3& m2) {
    Matrix3x3 r = m1;
    r *= m2;
    return r;
  }

 private:
  Vector3 m_el[3];
};

inline Vector3 operator*(const Matrix3x3& m, const Vector3& v) {
  return Vector3(m[0].dot(v), m[1].dot(v), m[2].dot(v));
}
// A vector on the left multiplies by the transpose, which for a rotation undoes the
// matrix-times-vector product.
inline Vector3 operator*(const Vector3& v, const Matrix3x3& m) {
  return Vector3(m.tdotx(v), m.tdoty(v), m.tdotz(v));
}
inline bool operator==(const Matrix3x3& m1, const Matrix3x3& m2) {
  return m1[0] == m2[0] && m1[1] == m2[1] && m1[2] == m2[2];
}

}  // namespace tf2

#endif  // ZORVEX_STANDIN_TF2_LINEARMATH_MATRIX3X3_H
