#include "zorvex_vio/feat/feature.hpp"

#include <algorithm>
#include <cstddef>

namespace zorvex_vio {

namespace {

/// Observations per camera a feature's lists hold before they first grow.
constexpr std::size_t kInitialMeasurementRoom = 16;

// Removes, for every camera, the observations whose time satisfies `drop`, keeping the three
// per-camera lists parallel and the remaining observations in order.
template <typename Predicate>
void remove_measurements_if(Feature& feature, Predicate drop) {
  for (auto& [cam_id, times] : feature.measurement_times) {
    std::vector<Eigen::Vector2f>& raw = feature.measurements_raw[cam_id];
    std::vector<Eigen::Vector2f>& norm = feature.measurements_norm[cam_id];
    // The lists are parallel by construction; never index past the shortest one.
    const std::size_t n = std::min({times.size(), raw.size(), norm.size()});
    std::size_t kept = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (drop(times[k])) continue;
      times[kept] = times[k];
      raw[kept] = raw[k];
      norm[kept] = norm[k];
      ++kept;
    }
    times.resize(kept);
    raw.resize(kept);
    norm.resize(kept);
  }
}

bool contains(const std::vector<double>& list, double t) {
  return std::find(list.begin(), list.end(), t) != list.end();
}

}  // namespace

void Feature::clean_old_measurements(const std::vector<double>& valid_times) {
  remove_measurements_if(*this, [&](double t) { return !contains(valid_times, t); });
}

void Feature::clean_invalid_measurements(const std::vector<double>& invalid_times) {
  remove_measurements_if(*this, [&](double t) { return contains(invalid_times, t); });
}

void Feature::clean_older_measurements(double timestamp) {
  remove_measurements_if(*this, [&](double t) { return t <= timestamp; });
}

void Feature::add_measurement(std::int32_t cam_id, double timestamp, const Eigen::Vector2f& raw,
                              const Eigen::Vector2f& norm) {
  std::vector<double>& times = measurement_times[cam_id];
  std::vector<Eigen::Vector2f>& raws = measurements_raw[cam_id];
  std::vector<Eigen::Vector2f>& norms = measurements_norm[cam_id];
  if (times.capacity() == 0) {
    // Room for a track over a full window at once, instead of growing it one doubling at a
    // time while the track lives (the lists are trimmed from the front, keeping their room).
    times.reserve(kInitialMeasurementRoom);
    raws.reserve(kInitialMeasurementRoom);
    norms.reserve(kInitialMeasurementRoom);
  }
  // Undo the earlier appends if a later one runs out of memory, so the lists stay parallel.
  times.push_back(timestamp);
  try {
    raws.push_back(raw);
    try {
      norms.push_back(norm);
    } catch (...) {
      raws.pop_back();
      throw;
    }
  } catch (...) {
    times.pop_back();
    throw;
  }
}

bool Feature::empty() const {
  for (const auto& [cam_id, times] : measurement_times) {
    if (!times.empty()) return false;
  }
  return true;
}

}  // namespace zorvex_vio
