/*
 * Takes in frames of tracked points, checks them, and turns matches between consecutive frames
 * into feature ids and database observations. A frame is validated by check_frame and filtered by
 * finite_points; matches collected in Associations go through geometric_check, and accept_points
 * gives each accepted point an id and records it through update. The last accepted frame and its
 * ids are the shared state that the next frame's matches index into. check_frame has to come
 * first, because the later steps index the per-point lists without comparing their lengths.
 */
#include "zorvex_vio/feat/track_base.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include <opencv2/calib3d.hpp>

#include "zorvex_vio/base/parallel_for.hpp"
#include "zorvex_vio/feat/cam_base.hpp"

namespace zorvex_vio {
namespace {

bool finite_point(const cv::Point2f& p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

// Right-image position of a left point with a valid disparity; not finite when the
// subtraction overflows.
cv::Point2f right_point(const cv::Point2f& p, float disparity) {
  // The shift is along x only: x = 100 with disparity 12 lands at x = 88 in the same row of the
  // right image.
  return cv::Point2f(p.x - disparity, p.y);
}

// RANSAC fit of the fundamental matrix between the two point lists; appends the matches whose
// mask entry is set. Too few points or a failed fit (degenerate configuration) leave every
// association of this side unverified, so none is kept.
void ransac_inliers(const std::vector<cv::DMatch>& matches,
                    const std::vector<cv::Point2f>& previous,
                    const std::vector<cv::Point2f>& current, std::vector<cv::DMatch>& inliers) {
  constexpr std::size_t kMinPoints = 8;
  // Returning early leaves the output untouched, so the caller has to clear it beforehand, as
  // geometric_check does.
  if (current.size() < kMinPoints) return;
  std::vector<uchar> mask;
  cv::Mat fundamental;
  try {
    // Matches further than 3 pixels from their epipolar line count as outliers, and sampling aims
    // at 99 % confidence.
    fundamental = cv::findFundamentalMat(previous, current, mask, cv::FM_RANSAC, 3.0, 0.99);
  } catch (const cv::Exception&) {
    return;
  }
  // The mask is read with the index of the match, so it must hold exactly one entry per match.
  if (fundamental.empty() || mask.size() != matches.size()) return;
  for (std::size_t k = 0; k < matches.size(); ++k) {
    if (mask[k] != 0) inliers.push_back(matches[k]);
  }
}

}  // namespace

// Appends one match and its pixel positions, keeping the lists of each side parallel so that a
// RANSAC mask entry k refers to match k. queryIdx indexes the previous frame and trainIdx the
// current one; both must be in range, as nothing is checked here.
void TrackBase::Associations::add(const cv::DMatch& match, const FeatureData& previous,
                                  const FeatureData& current) {
  const auto i = static_cast<std::size_t>(match.queryIdx);
  const auto j = static_cast<std::size_t>(match.trainIdx);
  left.push_back(match);
  previous_left.push_back(previous.points[i]);
  new_left.push_back(current.points[j]);
  const float d_previous = previous.disparities[i];
  const float d_current = current.disparities[j];
  // The right side needs a position in both frames; with only one, the match still counts on the
  // left.
  if (!has_right_observation(d_previous) || !has_right_observation(d_current)) return;
  const cv::Point2f p_previous = right_point(previous.points[i], d_previous);
  const cv::Point2f p_current = right_point(current.points[j], d_current);
  if (!finite_point(p_previous) || !finite_point(p_current)) return;
  right.push_back(match);
  previous_right.push_back(p_previous);
  new_right.push_back(p_current);
}

TrackBase::TrackBase(CameraMap cameras)
    : database_(std::make_shared<FeatureDatabase>()), cameras_(std::move(cameras)) {}

TrackBase::~TrackBase() = default;

const CamBase& TrackBase::camera(std::int32_t cam_id) const {
  // Negative ids wrap to values no map holds and are refused like any unknown id.
  auto it = cameras_.find(static_cast<std::size_t>(cam_id));
  // A null model is treated like a missing id, so the reference returned below always refers to an
  // object.
  if (it == cameras_.end() || !it->second) {
    throw std::invalid_argument("track intake: no camera model for camera id " +
                                std::to_string(cam_id));
  }
  return *it->second;
}

// Throws std::invalid_argument at the first broken rule and changes no state, so a refused frame
// leaves the tracker as it was.
void TrackBase::check_frame(const FeatureData& frame, Aid aid) const {
  const std::size_t n = frame.points.size();
  // Feature compares stored times with == and <=, and both are false for NaN.
  if (!std::isfinite(frame.timestamp)) {
    throw std::invalid_argument("track intake: frame timestamp is not finite");
  }
  if (n > max_points_per_frame) {
    throw std::invalid_argument("track intake: frame has " + std::to_string(n) +
                                " points, more than the " + std::to_string(max_points_per_frame) +
                                " accepted");
  }
  if (frame.disparities.size() != n) {
    throw std::invalid_argument("track intake: frame has " + std::to_string(n) + " points but " +
                                std::to_string(frame.disparities.size()) + " disparities");
  }
  if (aid == Aid::Ids && frame.ids.size() != n) {
    throw std::invalid_argument("track intake: frame has " + std::to_string(n) + " points but " +
                                std::to_string(frame.ids.size()) + " tracker ids");
  }
  // A frame without points may come with an empty matrix, which has no column count or type to
  // check.
  if (aid == Aid::Descriptors && !(n == 0 && frame.descriptors.empty())) {
    const cv::Mat& d = frame.descriptors;
    if (static_cast<std::size_t>(d.rows) != n) {
      throw std::invalid_argument("track intake: frame has " + std::to_string(n) + " points but " +
                                  std::to_string(d.rows) + " descriptor rows");
    }
    if (d.type() != CV_32FC1 || d.dims != 2) {
      throw std::invalid_argument(
          "track intake: descriptors must be a single-channel CV_32F matrix");
    }
    if (d.cols != descriptor_size) {
      throw std::invalid_argument("track intake: descriptors have " + std::to_string(d.cols) +
                                  " columns, expected " + std::to_string(descriptor_size));
    }
    // checkRange is quiet by default: it returns false on NaN or infinity instead of throwing its
    // own exception.
    if (!cv::checkRange(d)) {
      throw std::invalid_argument("track intake: descriptors hold non-finite values");
    }
  }
  if (n == 0) return;
  // Called only for its exception on an unknown id. Frames without points have returned already
  // and need no camera at all.
  camera(frame.cam_id_left);
  for (float d : frame.disparities) {
    // The right camera id matters only if some point uses it, so a frame with left observations
    // alone passes with any right id. One lookup is enough, since all points share that id.
    if (has_right_observation(d)) {
      camera(frame.cam_id_right);
      break;
    }
  }
}

namespace {

// Pixel centres sit at integer coordinates, so an image of w x h pixels covers [-0.5, w - 0.5]
// x [-0.5, h - 0.5]. Anything outside (a corrupted or mis-scaled position) cannot be a
// measurement of this camera.
bool inside(const cv::Point2f& p, const CamBase& camera) {
  return TrackBase::inside_image(p, camera.width(), camera.height());
}

}  // namespace

// Returns the frame itself when nothing has to change, otherwise a filtered copy built in storage.
// The result refers to one of the two arguments, so both must outlive it, and they must be
// different objects because storage is reset before the frame is copied.
const FeatureData& TrackBase::finite_points(const FeatureData& frame, FeatureData& storage) const {
  const std::size_t n = frame.points.size();
  if (n == 0) return frame;
  const CamBase& left = camera(frame.cam_id_left);
  // Per point: dropped (left position unusable), or kept without its right observation (the
  // right position is outside the right image), or kept as it is.
  std::vector<char> keep(n, 1), left_only(n, 0);
  bool changed = false;
  for (std::size_t k = 0; k < n; ++k) {
    const cv::Point2f& p = frame.points[k];
    if (!finite_point(p) || !inside(p, left)) {
      keep[k] = 0;
      changed = true;
      continue;
    }
    const float d = frame.disparities[k];
    if (!has_right_observation(d)) continue;
    const cv::Point2f p_right = right_point(p, d);
    // With x = 5 and disparity 12 the right position is x = -7, outside the image, so the point
    // stays as a left observation only.
    if (!finite_point(p_right) || !inside(p_right, camera(frame.cam_id_right))) {
      left_only[k] = 1;
      changed = true;
    }
  }
  if (!changed) return frame;

  storage = FeatureData();
  storage.timestamp = frame.timestamp;
  storage.cam_id_left = frame.cam_id_left;
  storage.cam_id_right = frame.cam_id_right;
  // Ids and descriptors are carried over only if there is one per point; otherwise an index into
  // the points would not fit them.
  const bool with_ids = frame.ids.size() == n;
  const bool with_descriptors =
      !frame.descriptors.empty() && frame.descriptors.rows == static_cast<int>(n);
  std::vector<int> rows;
  for (std::size_t k = 0; k < n; ++k) {
    if (!keep[k]) continue;
    storage.points.push_back(frame.points[k]);
    // A left-only point still gets an entry, 0, so points and disparities stay equally long.
    storage.disparities.push_back(left_only[k] ? 0.0f : frame.disparities[k]);
    if (with_ids) storage.ids.push_back(frame.ids[k]);
    rows.push_back(static_cast<int>(k));
  }
  if (with_descriptors) {
    storage.descriptors.create(static_cast<int>(rows.size()), frame.descriptors.cols,
                               frame.descriptors.type());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // row() is a header onto storage's data. Size and type already match, so copyTo writes in
      // place instead of allocating a separate matrix.
      frame.descriptors.row(rows[r]).copyTo(storage.descriptors.row(static_cast<int>(r)));
    }
  }
  return storage;
}

// Fits each image separately, so a match can pass on one side and fail on the other. The two
// output lists must be distinct, since both tasks may write at the same time.
void TrackBase::geometric_check(const Associations& associations,
                                std::vector<cv::DMatch>& left_inliers,
                                std::vector<cv::DMatch>& right_inliers) {
  left_inliers.clear();
  right_inliers.clear();
  // Task 0 checks the left image, task 1 the right image; each writes only its own outputs.
  parallel_for(2, [&](int task) {
    if (task == 0) {
      ransac_inliers(associations.left, associations.previous_left, associations.new_left,
                     left_inliers);
    } else {
      ransac_inliers(associations.right, associations.previous_right, associations.new_right,
                     right_inliers);
    }
  });
}

// Records only the last point of the frame under the last id, in the left view and, if it has one,
// the right view. Callers append a point and its id first, then call this once per point.
void TrackBase::update(const FeatureData& frame, std::vector<std::size_t>& ids) {
  if (frame.points.empty() || ids.empty()) {
    throw std::invalid_argument("track intake: update needs a point and an id");
  }
  if (frame.disparities.size() != frame.points.size()) {
    throw std::invalid_argument("track intake: update needs one disparity per point");
  }
  const cv::Point2f& p = frame.points.back();
  const float d = frame.disparities.back();
  const std::size_t id = ids.back();

  const cv::Point2f n = camera(frame.cam_id_left).undistort_point(p);
  // Stores the pixel position together with its undistorted normalized coordinates. This happens
  // before the right camera is looked up, so an unknown right id would throw with the left view
  // already recorded; check_frame refuses such frames.
  database_->update_feature(id, frame.timestamp, static_cast<std::size_t>(frame.cam_id_left), p.x,
                            p.y, n.x, n.y);
  if (!has_right_observation(d)) return;
  const cv::Point2f p_right = right_point(p, d);
  if (!finite_point(p_right)) return;
  const cv::Point2f n_right = camera(frame.cam_id_right).undistort_point(p_right);
  database_->update_feature(id, frame.timestamp, static_cast<std::size_t>(frame.cam_id_right),
                            p_right.x, p_right.y, n_right.x, n_right.y);
}

// Continues the id of the previous point a new one was matched to, or starts a new id while budget
// lasts. With last ids {7, 9}, an inlier 1 -> 0, budget 1 and next id 12, point 0 gets 9, point 1
// gets 12 and point 2 is dropped. The frame needs one descriptor row per point if keep_descriptors
// is set, and one tracker id per point otherwise.
void TrackBase::accept_points(const FeatureData& frame, const std::vector<cv::DMatch>& left_inliers,
                              const std::vector<cv::DMatch>& right_inliers, std::size_t budget,
                              bool keep_descriptors) {
  const std::size_t n = frame.points.size();
  // Previous-frame index that each new point continues; the first inlier in list order decides
  // and left inliers take precedence over right ones.
  std::vector<int> left_source(n, -1);
  std::vector<int> right_source(n, -1);
  auto fill = [&](const std::vector<cv::DMatch>& inliers, std::vector<int>& source) {
    for (const cv::DMatch& m : inliers) {
      // Both indices are used unchecked further down, so inliers outside the new frame or the
      // stored ids are skipped here.
      if (m.trainIdx < 0 || static_cast<std::size_t>(m.trainIdx) >= n) continue;
      if (m.queryIdx < 0 || static_cast<std::size_t>(m.queryIdx) >= last_ids_.size()) continue;
      int& s = source[static_cast<std::size_t>(m.trainIdx)];
      if (s < 0) s = m.queryIdx;
    }
  };
  fill(left_inliers, left_source);
  fill(right_inliers, right_source);

  FeatureData kept;
  kept.timestamp = frame.timestamp;
  kept.cam_id_left = frame.cam_id_left;
  kept.cam_id_right = frame.cam_id_right;
  kept.points.reserve(n);
  kept.disparities.reserve(n);
  std::vector<std::size_t> kept_ids;
  kept_ids.reserve(n);
  std::vector<int> kept_rows;
  std::size_t next_id = next_feature_id_;

  for (std::size_t j = 0; j < n; ++j) {
    const int source = left_source[j] >= 0 ? left_source[j] : right_source[j];
    std::size_t id;
    if (source >= 0) {
      id = last_ids_[static_cast<std::size_t>(source)];
    } else if (budget > 0) {
      id = next_id++;
      // Only new ids use up the budget; continued tracks are kept even when it is 0.
      --budget;
    } else {
      continue;
    }
    kept.points.push_back(frame.points[j]);
    kept.disparities.push_back(frame.disparities[j]);
    if (keep_descriptors) {
      kept_rows.push_back(static_cast<int>(j));
    } else {
      kept.ids.push_back(frame.ids[j]);
    }
    kept_ids.push_back(id);
    // Ids handed out are never reused, even if recording fails below.
    next_feature_id_ = next_id;
    // update reads the back of both lists, so the pushes above must come first.
    update(kept, kept_ids);
  }

  // The matrix is built after the loop, when the number of kept rows is known.
  if (keep_descriptors && !kept_rows.empty()) {
    kept.descriptors.create(static_cast<int>(kept_rows.size()), frame.descriptors.cols,
                            frame.descriptors.type());
    for (std::size_t r = 0; r < kept_rows.size(); ++r) {
      frame.descriptors.row(kept_rows[r]).copyTo(kept.descriptors.row(static_cast<int>(r)));
    }
  }
  // Replaced together and last: the next frame's queryIdx values index both, so entry i of each
  // must describe the same point. If anything above throws, both still describe the previous
  // frame.
  last_message_ = std::move(kept);
  last_ids_ = std::move(kept_ids);
}

}  // namespace zorvex_vio
