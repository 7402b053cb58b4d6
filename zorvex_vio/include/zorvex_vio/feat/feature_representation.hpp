#ifndef ZORVEX_VIO_FEAT_FEATURE_REPRESENTATION_HPP
#define ZORVEX_VIO_FEAT_FEATURE_REPRESENTATION_HPP

#include <cstdint>

namespace zorvex_vio {

/// Parameterisations of a landmark position.
///
/// Spherical forms store (theta, phi, rho): azimuth atan2(y, x), polar angle acos(z / |p|) and
/// inverse distance 1 / |p|. Projective and depth forms use the inverse depth rho = 1 / z.
/// The anchored forms (values 2 to 5) are expressed in the frame of an anchor camera at an
/// anchor clone time; the global forms in the global frame. Any other value is unknown.
enum class FeatureRepresentation : std::int32_t {
  GlobalXyz = 0,           ///< (x, y, z) in the global frame
  GlobalSpherical = 1,     ///< (theta, phi, rho) of the global position
  AnchoredXyz = 2,         ///< (x, y, z) in the anchor camera frame
  AnchoredSpherical = 3,   ///< (theta, phi, rho) of the anchor-frame position
  AnchoredProjective = 4,  ///< (alpha, beta, rho) = (x / z, y / z, 1 / z) in the anchor frame
  AnchoredDepth = 5,       ///< (rho) along a bearing fixed at creation
};

/// True for the representations relative to an anchor camera and clone.
inline bool is_anchored(FeatureRepresentation representation) {
  const auto value = static_cast<std::int32_t>(representation);
  return value >= 2 && value <= 5;
}

/// Error-state dimension of a landmark in this representation (1 for AnchoredDepth, else 3).
inline int landmark_dimension(FeatureRepresentation representation) {
  return representation == FeatureRepresentation::AnchoredDepth ? 1 : 3;
}

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_FEAT_FEATURE_REPRESENTATION_HPP
