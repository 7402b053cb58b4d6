#ifndef ZORVEX_VIO_FEAT_TRACK_BASE_HPP
#define ZORVEX_VIO_FEAT_TRACK_BASE_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "zorvex_vio/base/feature_data.hpp"
#include "zorvex_vio/feat/camera_map.hpp"
#include "zorvex_vio/feat/feature_database.hpp"

namespace zorvex_vio {

/// Turns frames of externally detected features into feature tracks in a FeatureDatabase.
///
/// Each frame is associated with the previous one only (by the derived intake), associations
/// that contradict the epipolar geometry between the two frames are rejected by a RANSAC fit of
/// the fundamental matrix (left image and, for points with valid disparity, right image, run in
/// parallel), new features are admitted up to a budget, and every accepted point is written,
/// undistorted, into the database: a left observation at (x, y) and, for a disparity d that is a
/// finite normal float, a right observation at (x - d, y).
///
/// Frames are checked before anything changes. A frame is refused with std::invalid_argument
/// (intake and database unchanged) when its timestamp is not finite, it has more than
/// `max_points_per_frame` points, its disparities or association aid do not match its points,
/// or it needs a camera that has no model. Points with a non-finite pixel position or outside
/// the left image (pixel centres at integers: [-0.5, width - 0.5] x [-0.5, height - 0.5]) are
/// dropped; a right position outside the right image leaves only the left observation.
///
/// Not thread-safe: feed one intake from one thread. Database writes take the database's lock.
class TrackBase {
 public:
  /// Frames with more points than this are refused; camera front ends deliver a few hundred.
  static constexpr std::size_t max_points_per_frame = 10000;
  /// Columns of every descriptor row (CV_32F) on the descriptor path.
  static constexpr int descriptor_size = 256;

  /// True when pixel `p` is a usable position in an image of `width` x `height` pixels: finite
  /// and within [-0.5, width - 0.5] x [-0.5, height - 0.5] (pixel centres at integers). The
  /// intake drops every left point for which this is false; front ends that publish the same
  /// points elsewhere use it to drop them alike.
  static bool inside_image(const cv::Point2f& p, int width, int height) {
    // NaN fails every comparison; an infinite coordinate fails one bound.
    return p.x >= -0.5f && p.y >= -0.5f && p.x <= static_cast<float>(width) - 0.5f &&
           p.y <= static_cast<float>(height) - 0.5f;
  }

  /// Stores the camera models (by camera id) and creates an empty database.
  explicit TrackBase(CameraMap cameras);
  virtual ~TrackBase();

  TrackBase(const TrackBase&) = delete;
  TrackBase& operator=(const TrackBase&) = delete;

  /// Associates `frame` with the previous frame and records the accepted points.
  /// `max_features` bounds the points taken from the first frame and is the budget for tracked
  /// plus new features on every later frame. The first frame only seeds the association.
  virtual void feed_feature(const FeatureData& frame, std::size_t max_features) = 0;

  /// Records the last point of `frame` (with its last disparity) under the last id of `ids`,
  /// at `frame.timestamp`. Throws std::invalid_argument when either list is empty, the
  /// disparities do not match the points, or a needed camera has no model.
  void update(const FeatureData& frame, std::vector<std::size_t>& ids);

  /// The shared feature database.
  std::shared_ptr<FeatureDatabase> get_feature_database() { return database_; }

  /// The previous frame as kept: its accepted points, in acceptance order.
  FeatureData get_last_message() const { return last_message_; }
  /// Feature id of each point of the previous frame.
  std::vector<std::size_t> get_last_ids() const { return last_ids_; }

 protected:
  /// Associations between the previous frame (queryIdx) and the new frame (trainIdx), with the
  /// pixel positions of both ends; the right lists hold only pairs valid in both right images.
  struct Associations {
    std::vector<cv::DMatch> left;
    std::vector<cv::Point2f> previous_left;
    std::vector<cv::Point2f> new_left;
    std::vector<cv::DMatch> right;
    std::vector<cv::Point2f> previous_right;
    std::vector<cv::Point2f> new_right;

    /// Adds the match to the left lists and, when both disparities are valid, to the right ones.
    void add(const cv::DMatch& match, const FeatureData& previous, const FeatureData& current);
  };

  /// Which association aid a frame must carry.
  enum class Aid { Ids, Descriptors };

  /// Throws std::invalid_argument for a frame the intake cannot use (see class comment).
  void check_frame(const FeatureData& frame, Aid aid) const;

  /// `frame` itself, or a copy in `storage` without the points whose position is not finite or
  /// lies outside the left camera's image (and without their disparities, ids and descriptor
  /// rows), and with disparity 0 (left observation only) where the right position is not
  /// finite or lies outside the right camera's image. Call after `check_frame`.
  const FeatureData& finite_points(const FeatureData& frame, FeatureData& storage) const;

  /// RANSAC check of both association lists (3 px, confidence 0.99) on the raw pixels, run in
  /// parallel. A side with fewer than 8 associations, or whose fit fails, has no inliers.
  static void geometric_check(const Associations& associations,
                              std::vector<cv::DMatch>& left_inliers,
                              std::vector<cv::DMatch>& right_inliers);

  /// Accepts the points of `frame` in order: a point with a left inlier (else a right inlier)
  /// keeps the id of its previous point; any other point becomes a new feature while `budget`
  /// lasts, otherwise it is dropped. Records every accepted point and makes the accepted points
  /// the previous frame. With `keep_descriptors` the kept frame carries the accepted points'
  /// descriptor rows, otherwise their tracker ids.
  void accept_points(const FeatureData& frame, const std::vector<cv::DMatch>& left_inliers,
                     const std::vector<cv::DMatch>& right_inliers, std::size_t budget,
                     bool keep_descriptors);

  std::size_t next_feature_id_ = 1;
  FeatureData last_message_;
  std::vector<std::size_t> last_ids_;
  std::shared_ptr<FeatureDatabase> database_;
  CameraMap cameras_;

 private:
  /// The model of camera `cam_id`; throws std::invalid_argument when there is none.
  const CamBase& camera(std::int32_t cam_id) const;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_FEAT_TRACK_BASE_HPP
