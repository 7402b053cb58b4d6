// Scalar type of tf2's linear algebra.
#ifndef ZORVEX_STANDIN_TF2_LINEARMATH_SCALAR_H
#define ZORVEX_STANDIN_TF2_LINEARMATH_SCALAR_H

#include <cmath>

namespace tf2 {
typedef double tf2Scalar;
}  // namespace tf2

#define TF2SIMD_PI tf2Scalar(3.1415926535897932384626433832795029)
#define TF2SIMD_2_PI (tf2Scalar(2.0) * TF2SIMD_PI)
#define TF2SIMD_HALF_PI (TF2SIMD_PI * tf2Scalar(0.5))
#define TF2_LARGE_FLOAT 1e18

#endif  // ZORVEX_STANDIN_TF2_LINEARMATH_SCALAR_H
