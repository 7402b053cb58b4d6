/*
 * Checks the 95th-percentile table at its ends, against reference quantiles and for steady growth,
 * then a larger table against the default one. The static quantile function is tested apart, for
 * degrees of freedom below one.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "zorvex_vio/base/chi_squared_table.hpp"

namespace zorvex_vio {
namespace {

TEST(ChiSquaredTable, HoldsTheNinetyFifthPercentilesByDegreesOfFreedom) {
  const ChiSquaredTable table;
  EXPECT_EQ(table.values().size(), 499u);
  EXPECT_EQ(table.values().begin()->first, 1);
  EXPECT_EQ(table.values().rbegin()->first, 499);
  // 0 and 500 lie just outside the keys 1 to 499; contains answers false there, while at throws.
  EXPECT_FALSE(table.contains(0));
  EXPECT_FALSE(table.contains(500));
  EXPECT_THROW(table.at(500), std::out_of_range);

  // Reference quantiles of the chi-squared distribution at 0.95.
  const struct {
    int dof;
    double quantile;
  } cases[] = {{1, 3.841459}, {2, 5.991465}, {3, 7.814728}, {10, 18.307038}, {100, 124.342113}};
  for (const auto& c : cases) {
    EXPECT_NEAR(table.at(c.dof), c.quantile, 1e-6) << c.dof;
  }
  // Quantiles grow with the degrees of freedom.
  double previous = 0.0;
  for (const auto& [dof, quantile] : table.values()) {
    EXPECT_GT(quantile, previous) << dof;
    previous = quantile;
  }

  const ChiSquaredTable large(999);
  EXPECT_EQ(large.values().size(), 999u);
  // Exact equality: a table's size must not alter the entries it shares with a smaller one.
  EXPECT_EQ(large.at(499), table.at(499));
}

TEST(ChiSquaredTable, RejectsInvalidDegreesOfFreedom) {
  EXPECT_THROW(ChiSquaredTable::quantile(0, 0.95), std::domain_error);
  EXPECT_THROW(ChiSquaredTable::quantile(-3, 0.95), std::domain_error);
}

}  // namespace
}  // namespace zorvex_vio
