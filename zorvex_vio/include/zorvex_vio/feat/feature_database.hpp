#ifndef ZORVEX_VIO_FEAT_FEATURE_DATABASE_HPP
#define ZORVEX_VIO_FEAT_FEATURE_DATABASE_HPP

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "zorvex_vio/feat/feature.hpp"

namespace zorvex_vio {

/// Thread-safe store of all features, keyed by feature id.
///
/// Every public operation holds the database's mutex for its whole duration. The Feature
/// objects it hands out are shared, not locked: callers that modify them (triangulation,
/// updaters) must keep that use on one thread. Lists returned by the queries follow the hash
/// map's iteration order.
class FeatureDatabase {
 public:
  using FeatureMap = std::unordered_map<std::size_t, std::shared_ptr<Feature>>;

  FeatureDatabase() = default;
  FeatureDatabase(const FeatureDatabase&) = delete;
  FeatureDatabase& operator=(const FeatureDatabase&) = delete;

  /// Appends one observation (pixel u, v and normalized u_n, v_n, time in s) of feature `id` in
  /// camera `cam_id`, creating the feature if it is new. Camera ids are kept as 32-bit values.
  void update_feature(std::size_t id, double timestamp, std::size_t cam_id, float u, float v,
                      float u_n, float v_n);

  /// The feature, or an empty pointer for an unknown id; with `remove` it also leaves the store.
  std::shared_ptr<Feature> get_feature(std::size_t id, bool remove = false);

  /// Deep copy of the feature into `out`; false (and `out` untouched) for an unknown id.
  bool get_feature_clone(std::size_t id, Feature& out);

  /// Features with no measurement at or after `timestamp` in any camera (features without any
  /// measurement included).
  std::vector<std::shared_ptr<Feature>> features_not_containing_newer(double timestamp,
                                                                      bool remove = false,
                                                                      bool skip_discarded = false);

  /// Features of which some camera's oldest measurement is before `timestamp`.
  std::vector<std::shared_ptr<Feature>> features_containing_older(double timestamp,
                                                                  bool remove = false,
                                                                  bool skip_discarded = false);

  /// Features with a measurement at exactly `timestamp` in some camera.
  std::vector<std::shared_ptr<Feature>> features_containing(double timestamp, bool remove = false,
                                                            bool skip_discarded = false);

  /// Erases every feature flagged `discard`.
  void cleanup();

  /// Removes measurements with time <= `timestamp`, then features left without measurements.
  void cleanup_measurements(double timestamp);

  /// Removes measurements at exactly `timestamp`, then features left without measurements.
  void cleanup_measurements_exact(double timestamp);

  /// Number of features.
  std::size_t size();

  /// Copy of the id -> feature map; the features themselves are shared.
  FeatureMap get_internal_data();

  /// Oldest measurement time over all features and cameras, or -1 when there is none.
  double get_oldest_timestamp();

  /// Merges the measurements of `other` into this database; observations whose time a feature
  /// already has for that camera are skipped, so merging twice adds nothing the second time.
  /// Merging a database into itself (or an empty pointer) does nothing.
  void append_new_measurements(const std::shared_ptr<FeatureDatabase>& other);

 private:
  std::mutex mutex_;
  FeatureMap features_;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_FEAT_FEATURE_DATABASE_HPP
