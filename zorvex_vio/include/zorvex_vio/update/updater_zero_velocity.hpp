#ifndef ZORVEX_VIO_UPDATE_UPDATER_ZERO_VELOCITY_HPP
#define ZORVEX_VIO_UPDATE_UPDATER_ZERO_VELOCITY_HPP

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "zorvex_vio/base/imu_data.hpp"
#include "zorvex_vio/propagation/noise_manager.hpp"
#include "zorvex_vio/base/chi_squared_table.hpp"
#include "zorvex_vio/update/updater_options.hpp"

namespace zorvex_vio {

class State;
class FeatureDatabase;
class Propagator;

/// Zero-velocity update: detects standstill at a camera frame and, when it holds, replaces the
/// normal propagate-and-update step by a measurement that the body does not rotate, that the
/// accelerometer senses gravity only and that the velocity is zero.
///
/// Measurement, per IMU interval [t_i, t_i+1] since the state time (IMU frame):
///   w_hat = 0                      (gyroscope: no rotation)
///   a_hat - R_GtoI * g = 0         (accelerometer: gravity only, g = (0, 0, gravity) in G)
/// with w_hat, a_hat the bias-corrected readings, and once per frame
///   v_IinG = 0                     (velocity, m/s, global frame).
/// Each pair of IMU rows is whitened by the white noise of its interval (sqrt(dt) / noise
/// density) and compressed to at most nine rows over [orientation, gyroscope bias,
/// accelerometer bias]; the velocity rows are whitened by the velocity the accelerometer's white
/// noise builds up over the whole interval. `zupt_noise_multiplier` scales the variance of all
/// whitened rows. The orientation error is the left-multiplicative one of the filter
/// (R_true = (I - [dtheta]x) R_est).
///
/// The skipped interval is accounted for as a body at rest would propagate: orientation,
/// position and velocity keep their estimates, orientation and velocity gain the gyroscope's and
/// accelerometer's white noise over it, the biases their random walk, the position nothing.
///
/// Standstill is accepted when the IMU rows pass their chi-squared test (no rotation, gravity
/// only), the velocity estimate passes its own (it is consistent with zero given its
/// uncertainty), the features do not flow together (the mean displacement of more than 20
/// features, from a clone at least 0.15 s old when a run starts and from the run's first frame
/// while it lasts, is not both significant against the features' scatter and an error they all
/// share, and above a tenth of `zupt_max_disparity`), and either the image agrees (more
/// than 20 feature observations moved on average less than `zupt_max_disparity` px) or the speed
/// estimate is at most `zupt_max_velocity`. An accepted frame moves State::timestamp to the frame
/// time without a new clone.
class UpdaterZeroVelocity {
 public:
  /// Stores everything (the noise squares are recomputed from the densities); gravity is
  /// (0, 0, gravity_magnitude) in the global frame, m/s^2.
  UpdaterZeroVelocity(const UpdaterOptions& options, const NoiseManager& noises,
                      std::shared_ptr<FeatureDatabase> db, std::shared_ptr<Propagator> prop,
                      double gravity_magnitude, double zupt_max_velocity,
                      double zupt_noise_multiplier, double zupt_max_disparity);

  /// Appends one IMU sample to the history and drops samples older than oldest_time - 0.1 s
  /// (nothing is dropped when that is negative).
  void feed_imu(const ImuData& message, double oldest_time);

  /// Drops the samples older than `oldest_time` (s, IMU clock).
  void clean_old_imu_measurements(double oldest_time);

  /// Tries a zero-velocity update from State::timestamp to camera time `timestamp`. Returns true
  /// when it was applied (the state time is then `timestamp`); false, with the state unchanged,
  /// when no standstill is detected, the time repeats the state time or too little IMU data
  /// covers the interval. Holds no lock: the caller orders it against the other uses of the state.
  bool try_update(std::shared_ptr<State> state, double timestamp);

  /// IMU samples kept for the next attempt, oldest first.
  const std::vector<ImuData>& imu_history() const { return imu_history_; }
  /// Accepted updates in the current standstill run (0 after a rejected attempt).
  int zupt_count() const { return zupt_count_; }
  /// Updates that passed every test but that the filter refused (a covariance that is no longer
  /// positive definite); each left the state as it was.
  std::uint64_t refused_updates() const { return refused_updates_; }

 private:
  UpdaterOptions options_;
  NoiseManager noise_;
  std::shared_ptr<FeatureDatabase> database_;
  std::shared_ptr<Propagator> propagator_;
  Eigen::Vector3d gravity_;
  double zupt_max_velocity_;
  double zupt_noise_multiplier_;
  double zupt_max_disparity_;
  /// 0.95 quantiles for 1 ... 999 degrees of freedom.
  ChiSquaredTable chi_squared_table_;
  std::vector<ImuData> imu_history_;
  double last_time_offset_ = 0.0;
  bool have_last_time_offset_ = false;
  /// Time of the last accepted update, 0 when no run is under way.
  double last_zupt_time_ = 0.0;
  std::int32_t zupt_count_ = 0;
  /// Frame time (s) the image flow of the current run is measured from: the run's start, or a
  /// later frame of it when the start has lost its tracks. Its observations are kept meanwhile.
  double flow_reference_time_ = 0.0;
  /// Shortest span (s) over which a new standstill run measures the image flow: 0.08 m/s
  /// across features 7 m away shifts them about 1.5 px in it (450 px focal length), far beyond
  /// the standard error of the mean of a hundred features' jitter.
  static constexpr double kFlowLookback = 0.15;
  /// Features (or feature-camera pairs for the image test) an image measure needs to count.
  static constexpr int kMinFeatures = 20;
  /// Smallest mean feature flow since the run's start, as a fraction of `zupt_max_disparity`,
  /// that can veto standstill: below it a steady sub-pixel drift of the tracker is not taken for
  /// motion.
  static constexpr double kMinFlowFraction = 0.1;
  /// Squared Mahalanobis length of the mean flow above which it is motion: the chi-squared
  /// quantile of two degrees of freedom at 1 - 1e-4, so that pixel noise alone ends a standstill
  /// run about once in 10 000 frames.
  static constexpr double kFlowSignificance = 18.42;
  std::uint64_t refused_updates_ = 0;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_UPDATE_UPDATER_ZERO_VELOCITY_HPP
