/*
 * Compares an in-place lower Cholesky factorization with Eigen's on random positive definite
 * matrices, then checks that it returns false for input that has no finite factor.
 */
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <Eigen/Cholesky>
#include <Eigen/Core>

#include "zorvex_vio/base/cholesky.hpp"

namespace zorvex_vio {
namespace {

// A * A^T alone is only positive semidefinite; the 1e-3 on the diagonal keeps the eigenvalues away
// from zero. The fixed seed repeats the same matrix on each run.
Eigen::MatrixXd random_spd(int n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  Eigen::MatrixXd A(n, n);
  for (int i = 0; i < A.size(); ++i)
    A.data()[i] = normal(rng);
  return A * A.transpose() + 1e-3 * Eigen::MatrixXd::Identity(n, n);
}

// The factor matches Eigen's, and the strict upper triangle is left as it was (callers keep
// other data there).
TEST(CholeskyLowerInplace, FactorsAndLeavesTheUpperTriangle) {
  for (const int n : {1, 2, 7, 44, 70}) {
    const Eigen::MatrixXd S = random_spd(n, static_cast<std::uint32_t>(n));
    Eigen::MatrixXd A = S;
    // S keeps the true upper half for the reference factor. A factorization that read A's upper
    // triangle would pick up the 7.0 and miss the expected L.
    A.triangularView<Eigen::StrictlyUpper>().setConstant(7.0);
    ASSERT_TRUE(cholesky_lower_inplace(A)) << n;
    const Eigen::MatrixXd L_expected = S.llt().matrixL();
    const Eigen::MatrixXd L = A.triangularView<Eigen::Lower>();
    EXPECT_LT((L - L_expected).norm(), 1e-10 * L_expected.norm()) << n;
    for (int c = 1; c < n; ++c)
      for (int r = 0; r < c; ++r)
        EXPECT_EQ(A(r, c), 7.0);
  }
}

TEST(CholeskyLowerInplace, RefusesMatricesThatAreNotPositiveDefinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    Eigen::Matrix3d A;
  };
  // Rank one: after the first pivot of 1 the second is 1 - 1 * 1 = 0, exactly, so rounding cannot
  // hide it.
  Eigen::Matrix3d singular = Eigen::Matrix3d::Ones();
  Eigen::Matrix3d indefinite = Eigen::Matrix3d::Identity();
  indefinite(2, 2) = -1.0;
  Eigen::Matrix3d with_nan = Eigen::Matrix3d::Identity();
  with_nan(2, 1) = nan;
  Eigen::Matrix3d with_inf = Eigen::Matrix3d::Identity();
  // An infinite pivot is greater than zero, so a sign test alone would let it through.
  with_inf(1, 1) = inf;
  for (const Case& c : {Case{"singular", singular}, Case{"indefinite", indefinite},
                        Case{"NaN below the diagonal", with_nan}, Case{"infinite", with_inf}}) {
    Eigen::MatrixXd A = c.A;
    EXPECT_FALSE(cholesky_lower_inplace(A)) << c.name;
  }
}

}  // namespace
}  // namespace zorvex_vio
