/*
 * Precomputes chi-squared quantiles at one probability for 1 to max_dof degrees of freedom; a
 * max_dof below 1 leaves the table empty.
 */
#include "zorvex_vio/base/chi_squared_table.hpp"

#include <boost/math/distributions/chi_squared.hpp>

namespace zorvex_vio {

ChiSquaredTable::ChiSquaredTable(int max_dof, double probability) {
  for (int dof = 1; dof <= max_dof; ++dof) {
    table_.emplace(dof, quantile(dof, probability));
  }
}

double ChiSquaredTable::quantile(int dof, double probability) {
  // The distribution's constructor rejects dof <= 0 with std::domain_error.
  const boost::math::chi_squared_distribution<double> distribution(static_cast<double>(dof));
  // For example, dof 1 at probability 0.95 gives about 3.84.
  return boost::math::quantile(distribution, probability);
}

}  // namespace zorvex_vio
