/*
 * Checks the quaternion and rotation helpers against one another and against closed forms.
 * Quaternions are stored with the scalar last, and their matrices change the frame of a vector
 * instead of turning it, while so3_exp gives the turning matrix, so the two are transposes for the
 * same axis and angle. axis_angle_quat builds inputs straight from sine and cosine, independently
 * of the functions under test. Tolerances follow the comparison: exact where a shortcut is
 * expected, near round-off for identities, looser for first-order or numerical approximations.
 */
#include "zorvex_vio/state/quat_ops.hpp"

#include <cmath>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

namespace zorvex_vio {
namespace {

constexpr double kPi = 3.141592653589793;

// The axis may have any non-zero length, since it is normalised here. The tests keep |angle| below
// pi, so the scalar cos(angle / 2) is positive and sign-normalising functions return the same
// quaternion.
Eigen::Vector4d axis_angle_quat(const Eigen::Vector3d& axis, double angle) {
  Eigen::Vector4d q;
  q << std::sin(angle / 2.0) * axis.normalized(), std::cos(angle / 2.0);
  return q;
}

TEST(QuatOps, SkewSymmetricIsCrossProduct) {
  const Eigen::Vector3d a(0.3, -1.2, 2.5);
  const Eigen::Vector3d b(-0.7, 0.4, 1.1);
  EXPECT_TRUE((skew_symmetric(a) * b).isApprox(a.cross(b)));
  EXPECT_DOUBLE_EQ(vector_norm3(Eigen::Vector3d(3, 4, 12)), 13.0);
}

TEST(QuatOps, ProductWithIdentityAndInverse) {
  const Eigen::Vector4d identity(0, 0, 0, 1);
  const Eigen::Vector4d q = axis_angle_quat(Eigen::Vector3d(1, 2, -0.5), 2.1);
  EXPECT_TRUE(quat_product(identity, q).isApprox(q, 1e-15));
  EXPECT_TRUE(quat_product(q, identity).isApprox(q, 1e-15));
  // A unit quaternion with negative w comes back re-signed.
  EXPECT_TRUE(quat_product(identity, -q).isApprox(q, 1e-15));
  EXPECT_TRUE(quat_product(q, quat_inverse(q)).isApprox(identity, 1e-15));
}

TEST(QuatOps, ProductRaisesNegativeScalarToPositive) {
  // Two 120 degree turns about the same axis give a raw scalar part of cos(120 deg) < 0.
  const Eigen::Vector4d q = axis_angle_quat(Eigen::Vector3d(0, 0, 1), 2.0 * kPi / 3.0);
  // With half angles of 60 degrees the raw scalar is 0.5 * 0.5 - 0.75 = -0.5, so the product has
  // to flip all four signs. The matrix check below still holds because q and -q describe the same
  // rotation.
  const Eigen::Vector4d r = quat_product(q, q);
  EXPECT_GE(r(3), 0.0);
  EXPECT_TRUE(quat_to_rotation(r).isApprox(quat_to_rotation(q) * quat_to_rotation(q), 1e-12));
}

TEST(QuatOps, RotationIsJplPassive) {
  EXPECT_TRUE(quat_to_rotation(Eigen::Vector4d(0, 0, 0, 1)).isIdentity(0.0));
  // q_AtoB for a rotation of alpha about z: the A x-axis seen from B is (cos a, -sin a, 0).
  const double alpha = 0.7;
  const Eigen::Matrix3d R = quat_to_rotation(axis_angle_quat(Eigen::Vector3d::UnitZ(), alpha));
  EXPECT_TRUE((R * Eigen::Vector3d::UnitX())
                  .isApprox(Eigen::Vector3d(std::cos(alpha), -std::sin(alpha), 0.0), 1e-15));
}

TEST(QuatOps, ProductComposesRotationsOnTheLeft) {
  const Eigen::Vector4d q = axis_angle_quat(Eigen::Vector3d(0.2, 1, 0.3), 0.9);
  const Eigen::Vector4d p = axis_angle_quat(Eigen::Vector3d(-1, 0.5, 2), -1.4);
  // Order matters: the matrix of quat_product(q, p) applies p first and then q. The two axes
  // differ, so a swapped product would fail.
  EXPECT_TRUE(quat_to_rotation(quat_product(q, p))
                  .isApprox(quat_to_rotation(q) * quat_to_rotation(p), 1e-14));
}

TEST(QuatOps, RotationToQuatRoundTripsInEveryBranch) {
  struct Case {
    const char* branch;
    Eigen::Vector3d axis;
    double angle;
  };
  // Large rotations about x, y, z make R00, R11, R22 the dominant entry; a small one the trace.
  const Case cases[] = {
      {"R00", Eigen::Vector3d(1, 0.1, 0.2), 2.8},
      {"R11", Eigen::Vector3d(0.1, 1, -0.2), 2.9},
      {"R22", Eigen::Vector3d(0.2, -0.1, 1), 3.0},
      {"trace", Eigen::Vector3d(0.3, 0.5, -0.4), 0.4},
  };
  // At 2.8 rad about nearly x the trace is 1 + 2 cos(2.8), about -0.88, while R00 is about 0.91
  // and dominates. At 0.4 rad the trace is about 2.84, larger than any diagonal entry.
  for (const Case& c : cases) {
    for (double sign : {1.0, -1.0}) {
      const Eigen::Vector4d q = sign * axis_angle_quat(c.axis, c.angle);
      // The matrix cannot carry the quaternion's sign, so both signs of the input must come back
      // as the one with a non-negative scalar.
      const Eigen::Vector4d expected = q(3) >= 0.0 ? q : Eigen::Vector4d(-q);
      const Eigen::Vector4d back = rotation_to_quat(quat_to_rotation(q));
      EXPECT_TRUE(back.isApprox(expected, 1e-12)) << c.branch << " sign " << sign;
      EXPECT_GE(back(3), 0.0) << c.branch;
    }
  }
}

TEST(QuatOps, SmallAngleUpdateIsLeftMultiplication) {
  const Eigen::Vector4d q = axis_angle_quat(Eigen::Vector3d(1, -1, 0.5), 1.1);
  const Eigen::Vector3d dtheta(1e-3, -2e-3, 0.5e-3);
  const Eigen::Vector4d updated = quat_small_angle_update(q, dtheta);
  // To first order R(updated) = (I - [dtheta]x) R(q).
  const Eigen::Matrix3d expected =
      (Eigen::Matrix3d::Identity() - skew_symmetric(dtheta)) * quat_to_rotation(q);
  // The dropped second-order term has norm of about 3.7e-6 for |dtheta| = 2.3e-3, which fits under
  // 1e-5. An update with the wrong sign would be off by about 6.5e-3.
  EXPECT_LT((quat_to_rotation(updated) - expected).norm(), 1e-5);
  EXPECT_NEAR(updated.norm(), 1.0, 1e-15);
}

TEST(QuatOps, OmegaGivesJplKinematics) {
  // For constant w, q(t) = exp(1/2 Omega t) q0 must match R(t) = exp(-[w t]x) R0.
  const Eigen::Vector3d w(0.3, -0.2, 0.5);
  const Eigen::Vector4d q0 = axis_angle_quat(Eigen::Vector3d(0, 1, 1), 0.3);
  const double dt = 1e-4;
  Eigen::Vector4d q = q0;
  // 10000 steps of 1e-4 s integrate exactly 1 s, which is the factor 1.0 in the expected matrix.
  // Each Euler step lengthens the quaternion slightly, hence the normalisation inside the loop.
  for (int i = 0; i < 10000; ++i) {
    q = quat_normalize(q + 0.5 * dt * quat_omega(w) * q);  // explicit Euler, fine at this step
  }
  const Eigen::Matrix3d expected = so3_exp(-w * 1.0) * quat_to_rotation(q0);
  EXPECT_LT((quat_to_rotation(q) - expected).norm(), 1e-4);
}

TEST(QuatOps, ExpOfZeroAndTinyVectors) {
  EXPECT_TRUE(so3_exp(Eigen::Vector3d::Zero()) == Eigen::Matrix3d::Identity());
  const Eigen::Vector3d tiny = 5e-8 * Eigen::Vector3d(0.6, 0.0, 0.8);
  const Eigen::Matrix3d S = skew_symmetric(tiny);
  // The direction has unit length, so the angle is 5e-8. Equality is exact, which pins the
  // second-order series: its quadratic term, up to 1.25e-15, still changes the last digits of the
  // diagonal.
  EXPECT_TRUE(so3_exp(tiny) == Eigen::Matrix3d(Eigen::Matrix3d::Identity() + S + 0.5 * S * S));
}

TEST(QuatOps, ExpAgreesWithQuaternionAndLogInverts) {
  const Eigen::Vector3d phi(0.4, -1.1, 0.7);
  // so3_exp is the active rotation, the transpose of the JPL matrix of the same axis-angle.
  EXPECT_TRUE(so3_exp(phi).isApprox(
      quat_to_rotation(axis_angle_quat(phi.normalized(), phi.norm())).transpose(), 1e-14));
  // The logarithm returns the original vector only for angles below pi; |phi| is about 1.36 here.
  EXPECT_TRUE(so3_log(so3_exp(phi)).isApprox(phi, 1e-12));
  // cos(1e-9) rounds to 1, so the trace holds no trace of this angle; it survives only in the
  // off-diagonal entries.
  EXPECT_TRUE(so3_log(so3_exp(Eigen::Vector3d(1e-9, 0, 0))).isApprox(Eigen::Vector3d(1e-9, 0, 0)));
}

TEST(QuatOps, LogNearIdentityAndAtPi) {
  EXPECT_TRUE(so3_log(Eigen::Matrix3d::Identity()) == Eigen::Vector3d::Zero());
  struct Case {
    Eigen::Vector3d diagonal;
    Eigen::Vector3d expected;
  };
  const Case cases[] = {
      {Eigen::Vector3d(1, -1, -1), Eigen::Vector3d(kPi, 0, 0)},
      {Eigen::Vector3d(-1, 1, -1), Eigen::Vector3d(0, kPi, 0)},
      {Eigen::Vector3d(-1, -1, 1), Eigen::Vector3d(0, 0, kPi)},
  };
  // At exactly pi the matrix is symmetric, so its antisymmetric part gives no axis and the
  // diagonal must supply it. Both +pi and -pi would describe the same turn; the positive one is
  // expected.
  for (const Case& c : cases) {
    EXPECT_TRUE(so3_log(c.diagonal.asDiagonal().toDenseMatrix()).isApprox(c.expected, 1e-15))
        << c.diagonal.transpose();
  }
  // A half turn about an oblique axis goes through the general near-pi branch.
  const Eigen::Vector3d axis = Eigen::Vector3d(1, 2, 3).normalized();
  const Eigen::Vector3d phi = so3_log(so3_exp(kPi * axis));
  // The cosine is flat near pi, so a round-off of 1e-16 can shift an angle by about 1e-8, hence
  // the loose bound. The axis is compared up to sign because either direction gives the same half
  // turn.
  EXPECT_NEAR(phi.norm(), kPi, 1e-6);
  EXPECT_NEAR(std::abs(phi.normalized().dot(axis)), 1.0, 1e-9);
}

TEST(QuatOps, LeftJacobianMatchesNumericalDerivativeOfExp) {
  // The exact Jacobian would hold off-diagonal terms of 5e-8 here; equality with the identity pins
  // the small-angle shortcut.
  EXPECT_TRUE(so3_left_jacobian(Eigen::Vector3d(1e-7, 0, 0)) == Eigen::Matrix3d::Identity());
  // exp(phi + d) ~ exp(Jl(phi) d) exp(phi)
  const Eigen::Vector3d phi(0.5, -0.3, 0.8);
  const Eigen::Matrix3d Jl = so3_left_jacobian(phi);
  const double h = 1e-6;
  for (int i = 0; i < 3; ++i) {
    const Eigen::Vector3d d = h * Eigen::Vector3d::Unit(i);
    // The inverse has to stand on the right to isolate exp(Jl d). Putting it on the left would
    // measure the right Jacobian instead.
    const Eigen::Vector3d numeric = so3_log(so3_exp(phi + d) * so3_exp(phi).transpose()) / h;
    EXPECT_TRUE(numeric.isApprox(Jl.col(i), 1e-5)) << i;
  }
  EXPECT_TRUE(so3_right_jacobian(phi).isApprox(so3_left_jacobian(-phi), 0.0));
}

TEST(QuatOps, TriangularFromParamsLayouts) {
  Eigen::Matrix<double, 6, 1> r;
  // Distinct values expose any misplaced entry. Both layouts fill column by column, so the
  // diagonal uses parameters 0, 3, 5 in the lower form and 0, 2, 5 in the upper.
  r << 1, 2, 3, 4, 5, 6;
  Eigen::Matrix3d lower;
  lower << 1, 0, 0,  //
      2, 4, 0,       //
      3, 5, 6;
  Eigen::Matrix3d upper;
  upper << 1, 2, 4,  //
      0, 3, 5,       //
      0, 0, 6;
  EXPECT_TRUE(triangular_from_params(false, r) == lower);
  EXPECT_TRUE(triangular_from_params(true, r) == upper);
}

}  // namespace
}  // namespace zorvex_vio
