#ifndef ZORVEX_VIO_UPDATE_UPDATER_OPTIONS_HPP
#define ZORVEX_VIO_UPDATE_UPDATER_OPTIONS_HPP

namespace zorvex_vio {

/// Options shared by the feature and zero-velocity updaters.
struct UpdaterOptions {
  /// Multiplies the 0.95 chi-squared quantile used to gate each measurement.
  double chi_squared_multiplier = 1.0;
  /// Standard deviation of the pixel noise, per image axis (px).
  double sigma_pixel = 1.5;

  /// Variance of the pixel noise, px^2.
  double sigma_pixel_squared() const { return sigma_pixel * sigma_pixel; }
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_UPDATE_UPDATER_OPTIONS_HPP
