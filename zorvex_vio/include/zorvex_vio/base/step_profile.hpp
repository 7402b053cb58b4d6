#ifndef ZORVEX_VIO_BASE_STEP_PROFILE_HPP
#define ZORVEX_VIO_BASE_STEP_PROFILE_HPP

#include <array>
#include <chrono>
#include <cstddef>

namespace zorvex_vio {

/// Where the time of one frame went: wall time (s, steady clock) per stage of
/// `VioManager::feed_measurement_feature`. Stages a frame did not run stay 0; `total` also holds
/// what lies between the stages (locks, bookkeeping).
struct StepProfile {
  /// The stages of a frame (columns of the tools' outputs in this order).
  enum Stage : std::size_t {
    kTrackIntake,         ///< the frame's points into the feature database
    kInitialization,      ///< attempts of the inertial initializer (before it succeeds)
    kZeroVelocity,        ///< standstill test, and the zero-velocity update when it holds
    kPropagation,         ///< IMU propagation to the frame time and the new clone
    kTrackSelection,      ///< sorting the tracks into update sets; dropped landmarks
    kMsckf,               ///< the MSCKF update
    kSlamUpdate,          ///< updates with the landmarks' new observations
    kSlamInitialization,  ///< new landmarks
    kAnchorChange,        ///< landmarks moved off the clone that leaves the window
    kMarginalization,     ///< database cleanup and the oldest clone's marginalization
    kStageCount
  };

  /// Stage names as printed by the tools, indexed by `Stage`.
  static constexpr std::array<const char*, kStageCount> kNames = {
      "track intake", "initialization", "zero velocity", "propagation",   "selection",
      "msckf",        "slam update",    "slam init",     "anchor change", "marginalization"};

  std::array<double, kStageCount> seconds{};
  double total = 0.0;
};

/// Adds the wall time from its construction to its destruction to one stage of a profile.
class StageTimer {
 public:
  StageTimer(StepProfile& profile, StepProfile::Stage stage)
      : seconds_(profile.seconds[stage]), start_(std::chrono::steady_clock::now()) {}
  ~StageTimer() {
    seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  double& seconds_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_BASE_STEP_PROFILE_HPP
