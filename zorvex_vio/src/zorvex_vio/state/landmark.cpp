/*
 * Converts a landmark between a Cartesian point and the parameters of its chosen representation.
 * Corrections are added in those parameters, not in x, y, z. Anchored and global variants share
 * the same arithmetic, so the point comes back in whichever frame it was given in.
 */
#include "zorvex_vio/state/landmark.hpp"

#include <algorithm>
#include <cmath>

namespace zorvex_vio {

namespace {

/// (cos(theta) sin(phi), sin(theta) sin(phi), cos(phi)) / rho.
Eigen::Vector3d spherical_to_xyz(const Eigen::Vector3d& s) {
  const double theta = s(0);
  const double phi = s(1);
  const double rho = s(2);
  return Eigen::Vector3d(std::cos(theta) * std::sin(phi), std::sin(theta) * std::sin(phi),
                         std::cos(phi)) /
         rho;
}

}  // namespace

Landmark::Landmark(std::uint64_t id, FeatureRepresentation rep)
    : Vec(landmark_dimension(rep)), feature_id(id), representation(rep) {}

void Landmark::apply_correction(const Eigen::Ref<const Eigen::VectorXd>& dx) {
  set_estimate(estimate_ + dx);
}

// Inverts set_from_xyz. For example, the spherical form of (0, 3, 4) has rho 0.2 and cos(phi) 0.8,
// and dividing (0, 0.6, 0.8) by 0.2 restores the point.
Eigen::Vector3d Landmark::get_xyz(bool use_first_estimate) const {
  const Eigen::MatrixXd& x = use_first_estimate ? first_estimate_ : estimate_;
  switch (representation) {
    case FeatureRepresentation::GlobalXyz:
    case FeatureRepresentation::AnchoredXyz:
      return x.block<3, 1>(0, 0);
    case FeatureRepresentation::GlobalSpherical:
    case FeatureRepresentation::AnchoredSpherical:
      return spherical_to_xyz(x.block<3, 1>(0, 0));
    case FeatureRepresentation::AnchoredProjective:
      // The projective and depth forms are always linearised at the current estimate.
      return Eigen::Vector3d(estimate_(0), estimate_(1), 1.0) / estimate_(2);
    case FeatureRepresentation::AnchoredDepth:
      // The single parameter is inverse depth, so the direction has to come from the stored
      // bearing, whose z is 1.
      return bearing / estimate_(0);
  }
  return Eigen::Vector3d::Zero();
}

// Spherical forms need a nonzero p, and the projective and depth forms a nonzero p(2). The point
// (1, 2, 4) becomes (0.25, 0.5, 0.25) in projective form.
void Landmark::set_from_xyz(const Eigen::Vector3d& p, bool use_first_estimate) {
  Eigen::VectorXd x;
  switch (representation) {
    case FeatureRepresentation::GlobalXyz:
    case FeatureRepresentation::AnchoredXyz:
      x = p;
      break;
    case FeatureRepresentation::GlobalSpherical:
    case FeatureRepresentation::AnchoredSpherical: {
      const double rho = 1.0 / p.norm();
      // Rounding can put rho * z a hair beyond 1 on the pole, where acos is not defined.
      x = Eigen::Vector3d(std::atan2(p(1), p(0)), std::acos(std::clamp(rho * p(2), -1.0, 1.0)),
                          rho);
      break;
    }
    case FeatureRepresentation::AnchoredProjective:
      x = Eigen::Vector3d(p(0) / p(2), p(1) / p(2), 1.0 / p(2));
      break;
    case FeatureRepresentation::AnchoredDepth: {
      const double rho = 1.0 / p(2);
      x = Eigen::VectorXd::Constant(1, rho);
      (use_first_estimate ? bearing_fej : bearing) = p * rho;
      break;
    }
    default:
      // An unlisted representation leaves the landmark unchanged.
      return;
  }
  if (use_first_estimate) {
    set_first_estimate(x);
  } else {
    set_estimate(x);
  }
}

}  // namespace zorvex_vio
