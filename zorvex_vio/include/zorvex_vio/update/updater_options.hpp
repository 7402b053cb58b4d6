#ifndef ZORVEX_VIO_UPDATE_UPDATER_OPTIONS_HPP
#define ZORVEX_VIO_UPDATE_UPDATER_OPTIONS_HPP

namespace zorvex_vio {

/// Options shared by the feature and zero-velocity updaters.
struct UpdaterOptions {
  /// Multiplies the 0.95 chi-squared quantile used to gate each measurement.
  double chi_squared_multiplier = 1.0;
  /// Standard deviation of the pixel noise, per image axis (px).
  double sigma_pixel = 1.5;
  /// Square of `sigma_pixel` (px^2). The feature updaters recompute it from `sigma_pixel` at
  /// construction, so a stale value here has no effect on them.
  double sigma_pixel_squared = 2.25;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_UPDATE_UPDATER_OPTIONS_HPP
