#include "zorvex_vio/init/inertial_initializer.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>

#include "zorvex_vio/feat/feature_database.hpp"
#include "zorvex_vio/init/dynamic_initializer.hpp"
#include "zorvex_vio/init/static_initializer.hpp"
#include "zorvex_vio/state/imu.hpp"
#include "zorvex_vio/state/landmark.hpp"
#include "zorvex_vio/state/pose_jpl.hpp"

namespace zorvex_vio {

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

bool InertialInitializer::initialize(double& timestamp, Eigen::MatrixXd& covariance,
                                     std::vector<std::shared_ptr<Type>>& order,
                                     std::shared_ptr<IMU> imu, bool require_jerk) {
  // Newest feature time (camera clock).
  const FeatureDatabase::FeatureMap features = database_->get_internal_data();
  if (features.empty()) return false;
  double newest = -1.0;
  for (const auto& entry : features) {
    for (const auto& camera : entry.second->measurement_times) {
      for (double t : camera.second)
        newest = std::max(newest, t);
    }
  }
  const double window = options_.window_length;
  if (newest < 0.0 || newest - window < 0.1) return false;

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
    if (require_jerk || options_.imu_excitation_threshold <= 0.0) return false;
    return static_initializer_->initialize(timestamp, covariance, order, imu, require_jerk);
  }

  // Image test over the two halves of the window: each half needs 15 feature-camera
  // displacements to be judged.
  const double split = newest - 0.5 * window;
  std::size_t count_older = 0;
  std::size_t count_newer = 0;
  const double disparity_older = mean_disparity(-1.0, split, count_older);
  const double disparity_newer = mean_disparity(split, newest, count_newer);
  if (count_older <= 14 || count_newer <= 14) return false;

  const bool moving_older = disparity_older > options_.disparity_threshold;
  const bool moving_newer = disparity_newer > options_.disparity_threshold;
  const bool jerk = moving_newer && !moving_older;
  const bool still = !moving_older && !moving_newer;

  if (((jerk && require_jerk) || (still && !require_jerk)) &&
      options_.imu_excitation_threshold > 0.0) {
    return static_initializer_->initialize(timestamp, covariance, order, imu, require_jerk);
  }
  if (options_.use_dynamic_initializer && !still) {
    // The poses and features the dynamic back end also recovers are not used by the filter.
    DynamicInitializer::Result result;
    if (!dynamic_initializer_->initialize(imu, result).ok()) return false;
    timestamp = result.timestamp;
    covariance = std::move(result.covariance);
    order = std::move(result.order);
    return true;
  }
  // Without the dynamic back end a moving platform is refused and the caller tries again with
  // later data (a still platform while a jerk is wanted ends here too).
  return false;
}

}  // namespace zorvex_vio
