#include "zorvex_vio/feat/track_klt.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace zorvex_vio {

void TrackKLT::feed_feature(const FeatureData& input, std::size_t max_features) {
  check_frame(input, Aid::Ids);
  FeatureData storage;
  const FeatureData& frame = finite_points(input, storage);

  if (last_ids_.empty()) {
    // The first frame only seeds the association: its first points get fresh ids, nothing is
    // recorded.
    const std::size_t n = std::min(max_features, frame.points.size());
    FeatureData seed;
    seed.timestamp = frame.timestamp;
    seed.cam_id_left = frame.cam_id_left;
    seed.cam_id_right = frame.cam_id_right;
    seed.points.assign(frame.points.begin(), frame.points.begin() + n);
    seed.disparities.assign(frame.disparities.begin(), frame.disparities.begin() + n);
    seed.ids.assign(frame.ids.begin(), frame.ids.begin() + n);
    std::vector<std::size_t> ids(n);
    for (std::size_t& id : ids)
      id = next_feature_id_++;
    last_message_ = std::move(seed);
    last_ids_ = std::move(ids);
    return;
  }

  // Each previous point continues the first new point carrying the same tracker id. The index
  // of first occurrences makes this linear instead of a scan of the new frame per point.
  std::unordered_map<std::uint32_t, int> first_index;
  first_index.reserve(frame.ids.size());
  for (std::size_t j = 0; j < frame.ids.size(); ++j) {
    first_index.emplace(frame.ids[j], static_cast<int>(j));
  }
  Associations associations;
  for (std::size_t i = 0; i < last_message_.ids.size(); ++i) {
    auto it = first_index.find(last_message_.ids[i]);
    if (it == first_index.end()) continue;
    associations.add(cv::DMatch(static_cast<int>(i), it->second, -1, 0.0f), last_message_, frame);
  }

  std::vector<cv::DMatch> left_inliers, right_inliers;
  geometric_check(associations, left_inliers, right_inliers);

  // The budget counts every association, verified or not.
  const std::size_t matched = associations.left.size();
  const std::size_t budget = max_features > matched ? max_features - matched : 0;
  accept_points(frame, left_inliers, right_inliers, budget, false);
}

}  // namespace zorvex_vio
