/*
 * Holds a map from feature id to shared Feature objects behind one mutex, filled one observation
 * at a time and then queried or pruned by observation time. The methods here take the
 * non-recursive lock themselves, so none may call another on the same object while holding it.
 * Lookups, queries and the internal-data copy hand out the stored pointers, so a feature that
 * stays in the map is shared with the caller. The older/newer queries and the oldest-time search
 * read only the first or last entry of each camera's time list, which bounds the list only if
 * times were appended in increasing order.
 */
#include "zorvex_vio/feat/feature_database.hpp"

#include <algorithm>
#include <cstdint>

namespace zorvex_vio {
namespace {

using FeatureList = std::vector<std::shared_ptr<Feature>>;

// One locked pass over the map: collects the features matching `select` (skipping discarded
// ones on request) and erases them from the map when `remove` is set.
template <typename Select>
FeatureList collect(FeatureDatabase::FeatureMap& features, bool remove, bool skip_discarded,
                    Select select) {
  FeatureList out;
  for (auto it = features.begin(); it != features.end();) {
    const std::shared_ptr<Feature>& feature = it->second;
    // A discarded feature that is skipped here stays in the map even when `remove` is set;
    // cleanup() is what erases it.
    if ((skip_discarded && feature->discard) || !select(*feature)) {
      ++it;
      continue;
    }
    // `feature` refers into the map node, so the pointer must be copied out before the erase below
    // destroys that node.
    out.push_back(feature);
    it = remove ? features.erase(it) : std::next(it);
  }
  return out;
}

}  // namespace

void FeatureDatabase::update_feature(std::size_t id, double timestamp, std::size_t cam_id, float u,
                                     float v, float u_n, float v_n) {
  const auto cam = static_cast<std::int32_t>(cam_id);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = features_.find(id);
  if (it != features_.end()) {
    // Times are not compared with the stored ones: feeding the same camera and timestamp twice
    // stores two observations.
    it->second->add_measurement(cam, timestamp, Eigen::Vector2f(u, v), Eigen::Vector2f(u_n, v_n));
    return;
  }
  // Build the feature completely before inserting it, so a failure leaves the map as it was.
  auto feature = std::make_shared<Feature>();
  feature->id = id;
  feature->add_measurement(cam, timestamp, Eigen::Vector2f(u, v), Eigen::Vector2f(u_n, v_n));
  features_.emplace(id, std::move(feature));
}

std::shared_ptr<Feature> FeatureDatabase::get_feature(std::size_t id, bool remove) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = features_.find(id);
  if (it == features_.end()) return nullptr;
  // Copying the pointer first keeps the feature alive when the erase drops the map's own
  // reference.
  std::shared_ptr<Feature> feature = it->second;
  if (remove) features_.erase(it);
  return feature;
}

bool FeatureDatabase::get_feature_clone(std::size_t id, Feature& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = features_.find(id);
  if (it == features_.end()) return false;
  // The copy is made under the lock, so an update through this database cannot be seen half done.
  // For an unknown id `out` keeps its old contents.
  out = *it->second;
  return true;
}

std::vector<std::shared_ptr<Feature>> FeatureDatabase::features_not_containing_newer(
    double timestamp, bool remove, bool skip_discarded) {
  std::lock_guard<std::mutex> lock(mutex_);
  return collect(features_, remove, skip_discarded, [&](const Feature& f) {
    for (const auto& [cam_id, times] : f.measurement_times) {
      // One camera seen at or after `timestamp` is enough to reject. With last time 2.0, a query
      // at 2.0 rejects the feature and one at 2.5 selects it; a feature without observations is
      // selected too.
      if (!times.empty() && times.back() >= timestamp) return false;
    }
    return true;
  });
}

std::vector<std::shared_ptr<Feature>> FeatureDatabase::features_containing_older(
    double timestamp, bool remove, bool skip_discarded) {
  std::lock_guard<std::mutex> lock(mutex_);
  return collect(features_, remove, skip_discarded, [&](const Feature& f) {
    for (const auto& [cam_id, times] : f.measurement_times) {
      // The comparison is strict: a feature first seen exactly at `timestamp` is not selected, nor
      // is one without observations.
      if (!times.empty() && times.front() < timestamp) return true;
    }
    return false;
  });
}

std::vector<std::shared_ptr<Feature>> FeatureDatabase::features_containing(double timestamp,
                                                                           bool remove,
                                                                           bool skip_discarded) {
  std::lock_guard<std::mutex> lock(mutex_);
  return collect(features_, remove, skip_discarded, [&](const Feature& f) {
    for (const auto& [cam_id, times] : f.measurement_times) {
      // Doubles are compared exactly, so the caller must pass the very value that was stored, not
      // one recomputed with rounding.
      if (std::find(times.begin(), times.end(), timestamp) != times.end()) return true;
    }
    return false;
  });
}

void FeatureDatabase::cleanup() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = features_.begin(); it != features_.end();) {
    it = it->second->discard ? features_.erase(it) : std::next(it);
  }
}

void FeatureDatabase::cleanup_measurements(double timestamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = features_.begin(); it != features_.end();) {
    // Observations exactly at `timestamp` go as well. The shared object itself is edited, so
    // holders of its pointer see the observations disappear.
    it->second->clean_older_measurements(timestamp);
    it = it->second->empty() ? features_.erase(it) : std::next(it);
  }
}

void FeatureDatabase::cleanup_measurements_exact(double timestamp) {
  const std::vector<double> invalid{timestamp};
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = features_.begin(); it != features_.end();) {
    it->second->clean_invalid_measurements(invalid);
    it = it->second->empty() ? features_.erase(it) : std::next(it);
  }
}

std::size_t FeatureDatabase::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return features_.size();
}

FeatureDatabase::FeatureMap FeatureDatabase::get_internal_data() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copies the map but not the features: the lock covers only this copy, and the returned pointers
  // still refer to objects that later calls modify.
  return features_;
}

double FeatureDatabase::get_oldest_timestamp() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Serves both as the "nothing seen yet" marker and as the result when there are no observations.
  // First times 5.0 and 3.0 take it from -1.0 to 5.0 to 3.0.
  double oldest = -1.0;
  for (const auto& [id, feature] : features_) {
    for (const auto& [cam_id, times] : feature->measurement_times) {
      if (times.empty()) continue;
      if (oldest == -1.0 || times.front() < oldest) oldest = times.front();
    }
  }
  return oldest;
}

void FeatureDatabase::append_new_measurements(const std::shared_ptr<FeatureDatabase>& other) {
  if (!other || other.get() == this) return;
  // Snapshot the other database under its own lock only, before taking ours: the two locks are
  // never held together, so merges in both directions at once cannot deadlock.
  const FeatureMap snapshot = other->get_internal_data();

  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, source] : snapshot) {
    auto it = features_.find(id);
    if (it == features_.end()) {
      // A separate object is built so the two databases do not share a feature. Only the id and
      // the three measurement lists are carried over; other members, such as the discard flag,
      // start at their defaults.
      auto feature = std::make_shared<Feature>();
      feature->id = source->id;
      feature->measurement_times = source->measurement_times;
      feature->measurements_raw = source->measurements_raw;
      feature->measurements_norm = source->measurements_norm;
      features_.emplace(id, std::move(feature));
      continue;
    }
    Feature& target = *it->second;
    for (const auto& [cam_id, source_times] : source->measurement_times) {
      const auto& source_raw = source->measurements_raw.at(cam_id);
      const auto& source_norm = source->measurements_norm.at(cam_id);
      auto target_times = target.measurement_times.find(cam_id);
      if (target_times == target.measurement_times.end()) {
        target.measurement_times[cam_id] = source_times;
        target.measurements_raw[cam_id] = source_raw;
        target.measurements_norm[cam_id] = source_norm;
        continue;
      }
      // Copied because add_measurement below grows the list that `target_times` refers to. Known
      // times {1, 2} merged with source times {2, 3} append only 3, behind the existing entries.
      const std::vector<double> known = target_times->second;
      const std::size_t n = std::min({source_times.size(), source_raw.size(), source_norm.size()});
      for (std::size_t k = 0; k < n; ++k) {
        if (std::find(known.begin(), known.end(), source_times[k]) != known.end()) continue;
        target.add_measurement(cam_id, source_times[k], source_raw[k], source_norm[k]);
      }
    }
  }
}

}  // namespace zorvex_vio
