// Four scalars (x, y, z, w): the storage of tf2::Quaternion.
#ifndef ZORVEX_STANDIN_TF2_LINEARMATH_QUADWORD_H
#define ZORVEX_STANDIN_TF2_LINEARMATH_QUADWORD_H

#include "tf2/LinearMath/Scalar.h"

namespace tf2 {

// Keeps four scalars in one array and exposes them by name, by setter and as a raw pointer. The
// order x, y, z, w is fixed by the accessors and is what pointer users see. Default construction
// leaves the values indeterminate, so set them before any read.
class QuadWord {
 public:
  /// Uninitialized, like tf2.
  QuadWord() {}
  QuadWord(const tf2Scalar& x, const tf2Scalar& y, const tf2Scalar& z) { setValue(x, y, z); }
  QuadWord(const tf2Scalar& x, const tf2Scalar& y, const tf2Scalar& z, const tf2Scalar& w) {
    setValue(x, y, z, w);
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

  // These conversions allow indexing such as q[3] for w. The pointer refers to the object's own
  // storage and must not outlive it.
  operator tf2Scalar*() { return &m_floats[0]; }
  operator const tf2Scalar*() const { return &m_floats[0]; }

  // The comparison is exact, with no tolerance, so a quaternion and its negation differ although
  // they describe the same rotation.
  bool operator==(const QuadWord& other) const {
    return m_floats[0] == other.m_floats[0] && m_floats[1] == other.m_floats[1] &&
           m_floats[2] == other.m_floats[2] && m_floats[3] == other.m_floats[3];
  }
  bool operator!=(const QuadWord& other) const { return !(*this == other); }

  // The three-value form clears w instead of keeping its previous value.
  void setValue(const tf2Scalar& x, const tf2Scalar& y, const tf2Scalar& z) {
    m_floats[0] = x;
    m_floats[1] = y;
    m_floats[2] = z;
    m_floats[3] = 0;
  }
  void setValue(const tf2Scalar& x, const tf2Scalar& y, const tf2Scalar& z, const tf2Scalar& w) {
    m_floats[0] = x;
    m_floats[1] = y;
    m_floats[2] = z;
    m_floats[3] = w;
  }

 protected:
  tf2Scalar m_floats[4];
};

}  // namespace tf2

#endif  // ZORVEX_STANDIN_TF2_LINEARMATH_QUADWORD_H
