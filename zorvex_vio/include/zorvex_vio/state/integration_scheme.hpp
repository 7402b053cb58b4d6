#ifndef ZORVEX_VIO_STATE_INTEGRATION_SCHEME_HPP
#define ZORVEX_VIO_STATE_INTEGRATION_SCHEME_HPP

#include <cstdint>

namespace zorvex_vio {

/// How the propagation integrates the IMU mean between two samples. The values are the codes
/// of the replay's `--set integration_scheme=N`; any other value is unknown.
enum class IntegrationScheme : std::int32_t {
  /// Zeroth-order hold of the readings, first-order transition Jacobians.
  Discrete = 0,
  /// Fourth-order Runge-Kutta over the readings interpolated across the interval, closed-form
  /// Jacobians.
  RungeKutta4 = 1,
  /// Closed-form integration of constant rates, closed-form Jacobians.
  Analytic = 2,
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_STATE_INTEGRATION_SCHEME_HPP
