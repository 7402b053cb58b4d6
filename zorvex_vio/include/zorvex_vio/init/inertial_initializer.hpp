#ifndef ZORVEX_VIO_INIT_INERTIAL_INITIALIZER_HPP
#define ZORVEX_VIO_INIT_INERTIAL_INITIALIZER_HPP

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "zorvex_vio/base/imu_data.hpp"
#include "zorvex_vio/base/status.hpp"
#include "zorvex_vio/init/inertial_initializer_options.hpp"

namespace zorvex_vio {

class DynamicInitializer;
class FeatureDatabase;
class IMU;
class StaticInitializer;
class Type;

/// Finds the filter's first IMU state and covariance.
///
/// Keeps its own history of IMU samples and, per attempt, looks at how far the tracked
/// features moved in the two halves of the last `window_length` seconds of feature data:
/// - both halves still, or the older still and the newer moving (a "jerk"): the static back end
///   (`StaticInitializer`) estimates the state from the IMU alone;
/// - otherwise the platform is moving: the dynamic back end (`DynamicInitializer`) solves a
///   small visual-inertial problem over the window (when `use_dynamic_initializer` is set).
/// Every attempt that does not initialize says why in its Status: kNotReady while the data do
/// not yet cover the window or hold too few tracks to judge the motion, kRefused when the
/// motion does not suit the back ends enabled or a back end finds no state (the static one's
/// own reason is passed on). Nothing is thrown for ordinary inputs.
///
/// Not thread-safe; the VIO manager calls it with its state lock held.
class InertialInitializer {
 public:
  /// Copies the options, keeps the feature database of the track intake and creates the
  /// (empty) IMU history shared with the back ends.
  InertialInitializer(const InertialInitializerOptions& options,
                      std::shared_ptr<FeatureDatabase> database);
  ~InertialInitializer();

  InertialInitializer(const InertialInitializer&) = delete;
  InertialInitializer& operator=(const InertialInitializer&) = delete;

  /// Appends `message` to the history, then erases samples older than `oldest_time` - 0.1 s
  /// (IMU clock); an `oldest_time` below 0.1 (such as -1) erases nothing. The caller is trusted
  /// to pass finite samples in increasing time order.
  void feed_imu(const ImuData& message, double oldest_time);

  /// Tries to initialize; see the class comment. `require_jerk` asks for the platform to be
  /// seen starting to move (used when no zero-velocity update can hold a standing filter);
  /// without it a standing platform initializes. On success returns ok with `imu`'s
  /// estimate and first estimate set, `timestamp` the time (s) the estimate refers to,
  /// `order` the variables `covariance` covers, in block order. Side effects of every attempt
  /// with enough data: feature measurements older than the window and IMU samples before it
  /// are erased.
  Status initialize(double& timestamp, Eigen::MatrixXd& covariance,
                    std::vector<std::shared_ptr<Type>>& order, std::shared_ptr<IMU> imu,
                    bool require_jerk = false);

  /// The IMU's readings over the last still stretch the image test saw (see
  /// `check_imu_readings_at_rest`): ok until one is seen; kInvalidInput with the likely cause
  /// when they are implausible, in which case `initialize` refuses to start, also from a
  /// moving platform, until a later standstill shows them right.
  const Status& imu_readings_at_rest() const { return readings_at_rest_; }

  /// Makes every attempt wait until the tracks reach back over the window (90 % of it), so
  /// that the image test sees motion as it is: for a start after the filter was lost, when the
  /// platform is likely moving and every track is new.
  void require_covered_window() { require_covered_window_ = true; }

  /// The IMU history (arrival order = increasing time).
  const std::vector<ImuData>& imu_history() const { return *imu_history_; }

 private:
  /// Mean pixel displacement between the first measurement after `lo` and the last one before
  /// `hi` (-1: open end) of every feature camera track; `count` is how many tracks contributed.
  double mean_disparity(double lo, double hi, std::size_t& count) const;

  InertialInitializerOptions options_;
  std::shared_ptr<FeatureDatabase> database_;
  std::shared_ptr<std::vector<ImuData>> imu_history_;
  std::shared_ptr<StaticInitializer> static_initializer_;
  std::shared_ptr<DynamicInitializer> dynamic_initializer_;
  Status readings_at_rest_;
  bool require_covered_window_ = false;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_INIT_INERTIAL_INITIALIZER_HPP
