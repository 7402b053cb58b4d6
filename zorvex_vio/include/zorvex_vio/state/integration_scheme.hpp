#ifndef ZORVEX_VIO_STATE_INTEGRATION_SCHEME_HPP
#define ZORVEX_VIO_STATE_INTEGRATION_SCHEME_HPP

#include <cstdint>

namespace zorvex_vio {

/// How the propagation integrates the IMU mean between two samples. The values are the codes
/// of the replay's `--set integration_scheme=N`; any other value is unknown.
enum class IntegrationScheme : std::int32_t {
  /// The interval's mean rates, the specific force held at its start-of-interval direction;
  /// discrete transition Jacobians.
  Discrete = 0,
  /// Fourth-order Runge-Kutta over the readings interpolated across the interval; closed-form
  /// Jacobians.
  RungeKutta4 = 1,
  /// Closed-form integration of the interval's mean rates; closed-form Jacobians.
  Analytic = 2,
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_STATE_INTEGRATION_SCHEME_HPP
