/*
 * Checks how a landmark converts between a Cartesian point and its stored parameters, keeping a
 * current and a first estimate that the bool argument selects (false for current, true for first).
 * Points go in through set_from_xyz and are read back through get_xyz, or compared directly with
 * the stored vector.
 */
#include "zorvex_vio/state/landmark.hpp"

#include <gtest/gtest.h>

namespace zorvex_vio {
namespace {

TEST(Landmark, DimensionFollowsRepresentation) {
  EXPECT_EQ(Landmark(1, FeatureRepresentation::AnchoredDepth).error_dim(), 1);
  EXPECT_EQ(Landmark(1, FeatureRepresentation::AnchoredSpherical).error_dim(), 3);
  const Landmark lm(7, FeatureRepresentation::GlobalXyz);
  EXPECT_EQ(lm.feature_id, 7u);
  // Before any placement or anchoring, the index, anchor camera and anchor time all read -1.
  EXPECT_EQ(lm.covariance_index(), -1);
  EXPECT_EQ(lm.anchor_camera, -1);
  EXPECT_EQ(lm.anchor_time, -1.0);
  EXPECT_TRUE(is_anchored(FeatureRepresentation::AnchoredXyz));
  EXPECT_FALSE(is_anchored(FeatureRepresentation::GlobalSpherical));
}

TEST(Landmark, EveryRepresentationRoundTrips) {
  // Every z is nonzero, so the forms that divide by depth stay defined.
  const Eigen::Vector3d points[] = {{1, 2, 4}, {-0.3, 0.2, 2.5}, {0.5, -3, 0.7}};
  for (int rep = 0; rep <= 5; ++rep) {
    for (const Eigen::Vector3d& p : points) {
      Landmark lm(1, static_cast<FeatureRepresentation>(rep));
      lm.set_from_xyz(p, false);
      lm.set_from_xyz(p, true);
      EXPECT_TRUE(lm.get_xyz(false).isApprox(p, 1e-12)) << rep << " " << p.transpose();
      EXPECT_TRUE(lm.get_xyz(true).isApprox(p, 1e-12)) << rep << " " << p.transpose();
    }
  }
}

TEST(Landmark, ProjectiveAndDepthValues) {
  Landmark projective(1, FeatureRepresentation::AnchoredProjective);
  projective.set_from_xyz(Eigen::Vector3d(1, 2, 4), false);
  // Stored as (x/z, y/z, 1/z): 1/4, 2/4, 1/4.
  EXPECT_TRUE(projective.estimate().isApprox(Eigen::Vector3d(0.25, 0.5, 0.25)));

  Landmark depth(2, FeatureRepresentation::AnchoredDepth);
  depth.set_from_xyz(Eigen::Vector3d(1, 2, 4), false);
  // Only 1/z is estimated; the bearing (x/z, y/z, 1) is kept beside it, and dividing it by 0.25
  // gives back (1, 2, 4).
  EXPECT_DOUBLE_EQ(depth.estimate()(0), 0.25);
  EXPECT_TRUE(depth.bearing.isApprox(Eigen::Vector3d(0.25, 0.5, 1.0)));
  // The depth form always reads the current estimate, whatever first estimate is stored.
  depth.set_from_xyz(Eigen::Vector3d(3, 1, 8), true);
  EXPECT_TRUE(depth.get_xyz(true).isApprox(depth.get_xyz(false)));
  // Storing a first estimate must leave the bearing alone: with that of (3, 1, 8), the current
  // point would read (1.5, 0.5, 4).
  EXPECT_TRUE(depth.get_xyz(false).isApprox(Eigen::Vector3d(1, 2, 4)));
}

TEST(Landmark, CorrectionIsAdditiveAndKeepsFirstEstimate) {
  Landmark lm(3, FeatureRepresentation::GlobalXyz);
  lm.set_from_xyz(Eigen::Vector3d(1, 1, 1), false);
  lm.set_from_xyz(Eigen::Vector3d(1, 1, 1), true);
  lm.apply_correction(Eigen::Vector3d(0.1, -0.2, 0.3));
  EXPECT_TRUE(lm.get_xyz(false).isApprox(Eigen::Vector3d(1.1, 0.8, 1.3)));
  EXPECT_TRUE(lm.get_xyz(true).isApprox(Eigen::Vector3d(1, 1, 1)));

  // A duplicate is a plain vector with the same values.
  const auto copy = lm.duplicate();
  // The null cast shows that the copy has no landmark fields such as the anchor or bearing.
  EXPECT_EQ(std::dynamic_pointer_cast<Landmark>(copy), nullptr);
  EXPECT_TRUE(copy->estimate() == lm.estimate());
}

TEST(Landmark, UnknownRepresentationReadsZeroAndStoresNothing) {
  // 6 is one past the values 0 to 5 that the round trip covers.
  Landmark lm(4, static_cast<FeatureRepresentation>(6));
  lm.set_from_xyz(Eigen::Vector3d(1, 2, 3), false);
  EXPECT_TRUE(lm.get_xyz(false).isZero(0.0));
  EXPECT_TRUE(lm.estimate().isZero(0.0));
}

}  // namespace
}  // namespace zorvex_vio
