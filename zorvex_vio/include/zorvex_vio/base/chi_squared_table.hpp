#ifndef ZORVEX_VIO_BASE_CHI_SQUARED_TABLE_HPP
#define ZORVEX_VIO_BASE_CHI_SQUARED_TABLE_HPP

#include <cstdint>
#include <map>

namespace zorvex_vio {

/// Quantiles of the chi-squared distribution by degrees of freedom, precomputed once so that
/// every gated update (Mahalanobis test of a residual with k rows) is a single map lookup.
///
/// Default table: the 0.95 quantile for k = 1 ... 499. A residual with more rows than the table
/// holds has no threshold; callers decide what to do with it (see `contains`).
class ChiSquaredTable {
 public:
  /// Fills the table for 1 ... max_dof degrees of freedom at the given probability.
  explicit ChiSquaredTable(int max_dof = 499, double probability = 0.95);

  /// True when a threshold for `dof` degrees of freedom is stored.
  bool contains(int dof) const { return table_.count(dof) != 0; }

  /// Stored quantile; throws std::out_of_range for a degree of freedom not in the table.
  double at(int dof) const { return table_.at(dof); }

  /// The whole table, ordered by degrees of freedom.
  const std::map<std::int32_t, double>& values() const { return table_; }

  /// Quantile of the chi-squared distribution with `dof` degrees of freedom at `probability`
  /// (equivalently 2 * P^-1(dof / 2, probability), P the regularised lower incomplete gamma
  /// function). Throws std::domain_error for dof <= 0 or a probability outside [0, 1].
  static double quantile(int dof, double probability);

 private:
  std::map<std::int32_t, double> table_;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_BASE_CHI_SQUARED_TABLE_HPP
