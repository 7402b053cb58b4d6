/*
 * Gives the text for an estimator condition, and "unknown" for a value outside the four handled
 * here.
 */
#include "zorvex_vio/core/estimator_health.hpp"

namespace zorvex_vio {

const char* to_string(EstimatorCondition condition) {
  switch (condition) {
    case EstimatorCondition::kInitializing:
      return "initializing";
    case EstimatorCondition::kTracking:
      return "tracking";
    case EstimatorCondition::kDegraded:
      return "degraded";
    case EstimatorCondition::kLost:
      return "lost";
  }
  return "unknown";
}

}  // namespace zorvex_vio
