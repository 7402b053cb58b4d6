#ifndef ZORVEX_VIO_UPDATE_FEATURE_INITIALIZER_OPTIONS_HPP
#define ZORVEX_VIO_UPDATE_FEATURE_INITIALIZER_OPTIONS_HPP

#include <cstdint>
#include <limits>

namespace zorvex_vio {

/// How features are triangulated and which results are believed.
struct FeatureInitializerOptions {
  /// Triangulate only the depth along the anchor bearing instead of the full 3D position.
  bool depth_only = false;
  /// Refine the linear result with Levenberg-Marquardt on inverse depth.
  bool refine = true;
  /// Accepted refinement steps allowed.
  std::int32_t max_iterations = 5;
  /// Starting damping of the refinement.
  double initial_lambda = 1e-3;
  /// The refinement stops once the damping reaches this.
  double max_lambda = 1e10;
  /// The refinement stops once the last accepted step is this short (inverse-depth units).
  double min_step_norm = 1e-6;
  /// The refinement stops after a step that lowers the cost by less than this fraction.
  double min_relative_cost_decrease = 1e-6;
  /// Damping is multiplied by this after a rejected step and divided by it after an accepted one.
  double lambda_multiplier = 10.0;
  /// Smallest accepted depth (z) in the anchor camera frame, metres.
  double min_depth = 0.1;
  /// Largest accepted depth in the anchor camera frame, metres.
  double max_depth = std::numeric_limits<double>::infinity();
  /// Largest accepted ratio of the distance from the anchor to the largest baseline of the
  /// track (checked after refinement).
  double max_distance_to_baseline = 200.0;
  /// Largest accepted condition number of the linear 3D system.
  double max_condition_number = 20000.0;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_UPDATE_FEATURE_INITIALIZER_OPTIONS_HPP
