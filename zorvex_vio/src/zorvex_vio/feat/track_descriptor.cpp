/*
 * Associates frames by matching the previous frame's descriptor rows against the new ones, then
 * leaves verification, id assignment and recording to the base class. While no previous ids exist,
 * a frame is only stored as the reference for the next call.
 */
#include "zorvex_vio/feat/track_descriptor.hpp"

#include <algorithm>

#include <opencv2/features2d.hpp>

namespace zorvex_vio {

// The `true` turns on cross-checking: a pair counts only if each row is the other's nearest, so no
// row appears in two matches.
TrackDescriptor::TrackDescriptor(CameraMap cameras)
    : TrackBase(std::move(cameras)), matcher_(cv::BFMatcher::create(cv::NORM_L2, true)) {}

void TrackDescriptor::feed_feature(const FeatureData& input, std::size_t max_features) {
  check_frame(input, Aid::Descriptors);
  // `frame` may refer to this object, so it must live until the end of the call.
  FeatureData storage;
  const FeatureData& frame = finite_points(input, storage);

  if (last_ids_.empty()) {
    // The first frame only seeds the association: its first points (and descriptor rows) get
    // fresh ids, nothing is recorded.
    const std::size_t n = std::min(max_features, frame.points.size());
    FeatureData seed;
    seed.timestamp = frame.timestamp;
    seed.cam_id_left = frame.cam_id_left;
    seed.cam_id_right = frame.cam_id_right;
    seed.points.assign(frame.points.begin(), frame.points.begin() + n);
    seed.disparities.assign(frame.disparities.begin(), frame.disparities.begin() + n);
    // rowRange shares the input's pixels; the clone keeps the saved frame independent of the
    // caller's buffer.
    if (n > 0) seed.descriptors = frame.descriptors.rowRange(0, static_cast<int>(n)).clone();
    std::vector<std::size_t> ids(n);
    for (std::size_t& id : ids)
      id = next_feature_id_++;
    last_message_ = std::move(seed);
    last_ids_ = std::move(ids);
    return;
  }

  std::vector<cv::DMatch> matches;
  if (!last_message_.descriptors.empty() && !frame.descriptors.empty()) {
    matcher_->match(last_message_.descriptors, frame.descriptors, matches);
  }
  Associations associations;
  for (const cv::DMatch& m : matches) {
    if (m.queryIdx < 0 || static_cast<std::size_t>(m.queryIdx) >= last_message_.points.size() ||
        m.trainIdx < 0 || static_cast<std::size_t>(m.trainIdx) >= frame.points.size()) {
      continue;
    }
    associations.add(m, last_message_, frame);
  }

  std::vector<cv::DMatch> left_inliers, right_inliers;
  geometric_check(associations, left_inliers, right_inliers);

  // Matches rejected by RANSAC count too: a limit of 200 with 150 matches allows 50 fresh ids.
  // With 220 matches the test yields 0 instead of letting the unsigned subtraction wrap.
  const std::size_t budget = max_features > matches.size() ? max_features - matches.size() : 0;
  accept_points(frame, left_inliers, right_inliers, budget, true);
}

}  // namespace zorvex_vio
