#include "zorvex_vio/init/inertial_initializer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "zorvex_vio/feat/feature_database.hpp"
#include "zorvex_vio/init/dynamic_initializer.hpp"
#include "zorvex_vio/init/imu_readings_at_rest.hpp"
#include "zorvex_vio/init/static_initializer.hpp"
#include "zorvex_vio/state/imu.hpp"
#include "zorvex_vio/state/landmark.hpp"
#include "zorvex_vio/state/pose_jpl.hpp"

namespace zorvex_vio {

namespace {

/// Feature-camera displacements each half of the window needs before its motion is judged.
constexpr std::size_t kMinDisplacementsPerHalf = 15;
/// Share of the window the tracks must reach back over before a still-looking window counts as
/// a standstill for judging the IMU's readings.
constexpr double kCoveredShare = 0.9;

}  // namespace

InertialInitializer::InertialInitializer(const InertialInitializerOptions& options,
                                         std::shared_ptr<FeatureDatabase> database)
    : options_(options),
      database_(std::move(database)),
      imu_history_(std::make_shared<std::vector<ImuData>>()) {
  static_initializer_ = std::make_shared<StaticInitializer>(options_, database_, imu_history_);
  dynamic_initializer_ = std::make_shared<DynamicInitializer>(options_, database_, imu_history_);
}

InertialInitializer::~InertialInitializer() = default;

void InertialInitializer::feed_imu(const ImuData& message, double oldest_time) {
  std::vector<ImuData>& history = *imu_history_;
  history.push_back(message);
  // Keep a little more than the window so that interpolation at its start has a sample
  // before it. Below 0.1 s there is nothing to cut (this includes -1, "no limit").
  if (!(oldest_time >= 0.1)) return;
  const double cut = oldest_time - 0.1;
  auto first_kept = history.begin();
  while (first_kept != history.end() && first_kept->timestamp < cut)
    ++first_kept;
  history.erase(history.begin(), first_kept);
}

double InertialInitializer::mean_disparity(double lo, double hi, std::size_t& count) const {
  double sum = 0.0;
  count = 0;
  for (const auto& entry : database_->get_internal_data()) {
    const Feature& feature = *entry.second;
    for (const auto& camera : feature.measurement_times) {
      const std::vector<double>& times = camera.second;
      if (times.size() < 2) continue;
      const std::vector<Eigen::Vector2f>& pixels = feature.measurements_raw.at(camera.first);
      // First measurement after lo, then the last one before hi, in stored (time) order.
      bool found_first = false;
      bool found_second = false;
      std::size_t first = 0;
      std::size_t second = 0;
      for (std::size_t k = 0; k < times.size(); ++k) {
        const double t = times[k];
        if (!found_first && (lo == -1.0 || t > lo)) {
          found_first = true;
          first = k;
        } else if (found_first && (hi == -1.0 || t < hi)) {
          found_second = true;
          second = k;
        }
      }
      if (!found_first || !found_second) continue;
      // Pixel displacement in single precision, as the measurements are stored.
      const float d = (pixels[second] - pixels[first]).norm();
      sum += d;
      ++count;
    }
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

Status InertialInitializer::initialize(double& timestamp, Eigen::MatrixXd& covariance,
                                       std::vector<std::shared_ptr<Type>>& order,
                                       std::shared_ptr<IMU> imu, bool require_jerk) {
  // Newest feature time (camera clock).
  const FeatureDatabase::FeatureMap features = database_->get_internal_data();
  if (features.empty()) {
    return Status::Error(StatusCode::kNotReady, "no tracked features yet");
  }
  double newest = -1.0;
  double oldest_measurement = std::numeric_limits<double>::infinity();
  for (const auto& entry : features) {
    for (const auto& camera : entry.second->measurement_times) {
      for (double t : camera.second) {
        newest = std::max(newest, t);
        oldest_measurement = std::min(oldest_measurement, t);
      }
    }
  }
  const double window = options_.window_length;
  if (newest < 0.0 || newest - window < 0.1) {
    return Status::Error(
        StatusCode::kNotReady,
        describe("the newest feature time ", newest,
                 " s does not yet cover the initialization window of ", window, " s after 0.1 s"));
  }

  // Forget what lies before the window (with a 0.1 s margin): feature measurements and IMU
  // samples (IMU clock = camera clock + offset).
  const double oldest = newest - window - 0.1;
  database_->cleanup_measurements(oldest);
  std::vector<ImuData>& history = *imu_history_;
  auto first_kept = history.begin();
  while (first_kept != history.end() &&
         first_kept->timestamp < oldest + options_.camera_imu_time_offset) {
    ++first_kept;
  }
  history.erase(history.begin(), first_kept);

  if (options_.disparity_threshold <= 0.0) {
    // No image test: standstill is taken for granted, which cannot show a start of motion.
    if (require_jerk) {
      return Status::Error(StatusCode::kRefused,
                           "a start of motion is required but there is no image test to see it "
                           "(disparity_threshold <= 0)");
    }
    if (options_.imu_excitation_threshold <= 0.0) {
      return Status::Error(StatusCode::kRefused,
                           "neither an image test (disparity_threshold <= 0) nor an IMU test "
                           "(imu_excitation_threshold <= 0) is set");
    }
    return static_initializer_->initialize(timestamp, covariance, order, imu, require_jerk);
  }

  // Short tracks barely move whatever the platform does, so the image test below only sees
  // motion once they reach back over the window. At the very first start the platform is
  // taken to stand or move as its first frames show; a start after a loss (the platform most
  // likely moving) waits for tracks that cover the window.
  const bool tracks_cover_window = oldest_measurement <= newest - kCoveredShare * window;
  if (require_covered_window_ && !tracks_cover_window) {
    return Status::Error(StatusCode::kNotReady,
                         describe("the tracks reach back ", newest - oldest_measurement,
                                  " s, not yet over the window of ", window, " s"));
  }

  // Image test over the two halves of the window: each half needs 15 feature-camera
  // displacements to be judged.
  const double split = newest - 0.5 * window;
  std::size_t count_older = 0;
  std::size_t count_newer = 0;
  const double disparity_older = mean_disparity(-1.0, split, count_older);
  const double disparity_newer = mean_disparity(split, newest, count_newer);
  if (count_older < kMinDisplacementsPerHalf || count_newer < kMinDisplacementsPerHalf) {
    return Status::Error(
        StatusCode::kNotReady,
        describe("too few tracked features to judge the motion: ", count_older,
                 " (older half) and ", count_newer, " (newer half) feature displacements, ",
                 kMinDisplacementsPerHalf, " needed in each"));
  }

  const bool moving_older = disparity_older > options_.disparity_threshold;
  const bool moving_newer = disparity_newer > options_.disparity_threshold;
  const bool jerk = moving_newer && !moving_older;
  const bool still = !moving_older && !moving_newer;

  // The older half stood still: its readings must look like an IMU at rest (gravity, a quiet
  // gyroscope), or the units or scale are wrong and no start would be right.
  if (!moving_older) {
    std::vector<ImuData> at_rest;
    for (const ImuData& sample : history) {
      if (sample.timestamp <= split + options_.camera_imu_time_offset) at_rest.push_back(sample);
    }
    ImuRestBounds bounds;
    bounds.gravity_magnitude = options_.gravity_magnitude;
    bounds.gyro_noise_density = options_.gyro_noise;
    if (options_.imu_excitation_threshold > 0.0)
      bounds.max_accel_spread = options_.imu_excitation_threshold;
    // The first implausible judgement is kept (later windows may reach into the start of a
    // motion, which only adds to the spread) until a standstill shows the readings right.
    const Status judged = check_imu_readings_at_rest(at_rest, bounds);
    if (judged || readings_at_rest_) readings_at_rest_ = judged;
    if (!readings_at_rest_) {
      return Status::Error(StatusCode::kRefused, "the IMU's readings at rest are implausible: " +
                                                     readings_at_rest_.detail());
    }
  }

  if (((jerk && require_jerk) || (still && !require_jerk)) &&
      options_.imu_excitation_threshold > 0.0) {
    return static_initializer_->initialize(timestamp, covariance, order, imu, require_jerk);
  }
  // Readings found implausible at rest stay so until a later standstill shows them right: a
  // moving start from them would be as wrong.
  if (!readings_at_rest_) {
    return Status::Error(StatusCode::kRefused, "the IMU's readings at rest were implausible: " +
                                                   readings_at_rest_.detail());
  }
  if (options_.use_dynamic_initializer && !still) {
    // The poses and features the dynamic back end also recovers are not used by the filter.
    DynamicInitializer::Result result;
    const Status status = dynamic_initializer_->initialize(imu, result);
    if (!status.ok()) return status;
    timestamp = result.timestamp;
    covariance = std::move(result.covariance);
    order = std::move(result.order);
    return Status::Ok();
  }
  // Without the dynamic back end a moving platform is refused and the caller tries again with
  // later data (a still platform while a jerk is wanted ends here too).
  const std::string disparities =
      describe(" (mean disparity ", disparity_older, " px older half, ", disparity_newer,
               " px newer half, threshold ", options_.disparity_threshold, " px)");
  if (still) {
    return Status::Error(StatusCode::kRefused,
                         (require_jerk ? "the platform stands still but a start of motion is "
                                         "required"
                                       : "the platform stands still and the static initializer "
                                         "is off (imu_excitation_threshold <= 0)") +
                             disparities);
  }
  return Status::Error(StatusCode::kRefused,
                       "the platform is moving and the dynamic initializer is off" + disparities);
}

}  // namespace zorvex_vio
