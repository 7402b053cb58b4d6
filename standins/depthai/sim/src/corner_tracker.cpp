/*
 * Follows corners from frame to frame with pyramidal Lucas-Kanade flow and replaces lost ones with
 * fresh detections. track() scores the image, carries the previous features over, drops the lost
 * or crowded ones, then lets detect() fill each grid cell up to its quota. Features and pyramid
 * are kept for the next call, so frames must arrive in order. Per-cell thresholds and the id
 * counter persist as well, so the result depends on the whole sequence of frames.
 */
#include "zorvex_dai_sim/corner_tracker.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "zorvex_dai_sim/row_loop.hpp"

namespace zorvex_dai_sim {

namespace {

using Config = dai::RawFeatureTrackerConfig;

constexpr float kAutoInitialThreshold = 300.0f;  // grey levels^2, see the class comment
constexpr int kBlockSize = 3;

/// Features already placed, bucketed by a grid as fine as the minimum distance, so that a
/// candidate is checked against its neighbourhood only.
class Occupancy {
 public:
  // A bucket is never narrower than the minimum distance, so a point that is too close can only
  // lie in the same or an adjacent bucket. The extra column and row take the remainder: 640 px in
  // buckets of 8 give 81 columns.
  Occupancy(cv::Size size, double min_distance)
      : min_sq_(min_distance * min_distance),
        bucket_(std::max(8.0, min_distance)),
        cols_(static_cast<int>(size.width / bucket_) + 1),
        rows_(static_cast<int>(size.height / bucket_) + 1),
        cells_(static_cast<std::size_t>(cols_ * rows_)) {}

  bool free(const cv::Point2f& p) const {
    // Distance zero switches the check off, so even coinciding points are accepted.
    if (min_sq_ <= 0.0) return true;
    const int bx = static_cast<int>(p.x / bucket_), by = static_cast<int>(p.y / bucket_);
    for (int y = std::max(0, by - 1); y <= std::min(rows_ - 1, by + 1); ++y)
      for (int x = std::max(0, bx - 1); x <= std::min(cols_ - 1, bx + 1); ++x)
        for (const cv::Point2f& q : cells_[static_cast<std::size_t>(y * cols_ + x)]) {
          const double dx = p.x - q.x, dy = p.y - q.y;
          // Strict comparison: a point at exactly the minimum distance is still free.
          if (dx * dx + dy * dy < min_sq_) return false;
        }
    return true;
  }
  void add(const cv::Point2f& p) {
    const int bx = std::clamp(static_cast<int>(p.x / bucket_), 0, cols_ - 1);
    const int by = std::clamp(static_cast<int>(p.y / bucket_), 0, rows_ - 1);
    cells_[static_cast<std::size_t>(by * cols_ + bx)].push_back(p);
  }

 private:
  double min_sq_, bucket_;
  int cols_, rows_;
  std::vector<std::vector<cv::Point2f>> cells_;
};

// Counts the full-resolution image as a level, whereas OpenCV wants the index of the last level;
// callers therefore subtract 1.
int pyramid_levels(const Config& c, int width) {
  const int levels = c.motionEstimator.opticalFlow.pyramidLevels;
  if (levels == Config::AUTO) return width <= 640 ? 3 : 4;
  return std::clamp(levels, 1, 6);
}

cv::Size search_window(const Config& c) {
  // Odd, 3 to 9 pixels, as the device accepts.
  auto odd = [](int v) { return std::clamp(v | 1, 3, 9); };
  // Setting the lowest bit makes even sizes odd before the clamp: 4 becomes 5, 0 becomes 3 and 10
  // becomes 9.
  return {odd(c.motionEstimator.opticalFlow.searchWindowWidth),
          odd(c.motionEstimator.opticalFlow.searchWindowHeight)};
}

}  // namespace

// Replaces unset or out-of-range settings once, so that the other methods can divide by the grid
// size and scale thresholds without checking again.
CornerTracker::CornerTracker(const dai::RawFeatureTrackerConfig& config) : config_(config) {
  auto& cd = config_.cornerDetector;
  cd.cellGridDimension = std::clamp(cd.cellGridDimension, 1, 4);
  cd.numTargetFeatures = std::max(1, cd.numTargetFeatures);
  if (cd.numMaxFeatures <= 0) cd.numMaxFeatures = 2 * cd.numTargetFeatures;
  auto& th = cd.thresholds;
  if (th.initialValue <= 0.0f) th.initialValue = kAutoInitialThreshold;
  if (th.max <= 0.0f) th.max = std::numeric_limits<float>::max();
  // Written as a negated range so that NaN also falls back to the default.
  if (!(th.decreaseFactor > 0.0f && th.decreaseFactor <= 1.0f)) th.decreaseFactor = 0.9f;
  if (!(th.increaseFactor >= 1.0f)) th.increaseFactor = 1.1f;
  cell_threshold_.assign(static_cast<std::size_t>(cd.cellGridDimension * cd.cellGridDimension),
                         std::clamp(th.initialValue, th.min, th.max));
}

cv::Mat CornerTracker::score_image(const cv::Mat& gray) const {
  const auto& cd = config_.cornerDetector;
  const int aperture = cd.enableSobel ? 3 : 1;
  cv::Mat eigen;  // per pixel: l1, l2, x1, y1, x2, y2 (OpenCV's normalised derivatives)
  cv::cornerEigenValsAndVecs(gray, eigen, kBlockSize, aperture, cv::BORDER_REFLECT_101);
  // Back to grey levels^2 of the unnormalised derivative sums.
  const double unit = static_cast<double>(1 << (aperture - 1)) * kBlockSize * 255.0;
  // Eigenvalues are quadratic in the derivatives, so OpenCV's scale is undone squared. With Sobel
  // the unit is 4 * 3 * 255 = 3060, without it 765. The 255 applies to 8-bit input only, which
  // track() asserts.
  const float gain = static_cast<float>(unit * unit);
  cv::Mat score(gray.size(), CV_32F);
  // For l1 = l2 = 1000 Harris gives (1000000 - 160000) / 2000 = 420 and the other score 1000; for
  // an edge with 1000 and 0 they give -40 and 0. The lower bound on the trace avoids dividing by
  // zero in flat areas.
  const bool harris = cd.type == Config::CornerDetector::Type::HARRIS;
  for (int r = 0; r < gray.rows; ++r) {
    const auto* e = eigen.ptr<cv::Vec6f>(r);
    auto* s = score.ptr<float>(r);
    for (int c = 0; c < gray.cols; ++c) {
      const float l1 = gain * e[c][0], l2 = gain * e[c][1];
      // Harris's response over the trace keeps it in the eigenvalues' unit.
      s[c] = harris ? (l1 * l2 - 0.04f * (l1 + l2) * (l1 + l2)) / std::max(l1 + l2, 1e-3f)
                    : std::min(l1, l2);
    }
  }
  return score;
}

// Appends new corners behind the features already in the list, which count towards their cell's
// quota and keep newcomers at a distance.
void CornerTracker::detect(const cv::Mat& gray, const cv::Mat& score,
                           std::vector<dai::TrackedFeature>& features) {
  const auto& cd = config_.cornerDetector;
  const auto& fm = config_.featureMaintainer;
  const int grid = cd.cellGridDimension;
  // Rounded up, so the cells together may hold more than the target: 100 features on a 3 x 3 grid
  // make 12 per cell, 108 in all.
  const int per_cell = (cd.numTargetFeatures + grid * grid - 1) / (grid * grid);
  // The setting is a squared distance: 50 means about 7.07 px.
  const double min_distance =
      fm.enable ? std::sqrt(std::max(0.0f, fm.minimumDistanceBetweenFeatures)) : 0.0;
  Occupancy occupancy(gray.size(), min_distance);
  std::vector<int> count(cell_threshold_.size(), 0);
  auto cell_of = [&](const cv::Point2f& p) {
    const int cx = std::clamp(static_cast<int>(p.x * grid / gray.cols), 0, grid - 1);
    const int cy = std::clamp(static_cast<int>(p.y * grid / gray.rows), 0, grid - 1);
    return static_cast<std::size_t>(cy * grid + cx);
  };
  for (const auto& f : features) {
    const cv::Point2f p(f.position.x, f.position.y);
    occupancy.add(p);
    ++count[cell_of(p)];
  }
  // Local maxima of the score (3 x 3).
  cv::Mat dilated;
  cv::dilate(score, dilated, cv::Mat());
  // At least as wide as the border strip in which track() drops features, so a new corner is not
  // lost at once: a window of 5 gives a margin of 5 here against 3 there.
  const int margin = std::max(search_window(config_).width, 5);
  for (int cy = 0; cy < grid; ++cy) {
    for (int cx = 0; cx < grid; ++cx) {
      const std::size_t cell = static_cast<std::size_t>(cy * grid + cx);
      const int needed = per_cell - count[cell];
      // A full cell is skipped before the adjustment below, so its threshold stays as it is.
      if (needed <= 0) continue;
      const float threshold = cell_threshold_[cell];
      const int x0 = std::max(margin, cx * gray.cols / grid);
      const int x1 = std::min(gray.cols - margin, (cx + 1) * gray.cols / grid);
      const int y0 = std::max(margin, cy * gray.rows / grid);
      const int y1 = std::min(gray.rows - margin, (cy + 1) * gray.rows / grid);
      std::vector<std::pair<float, cv::Point>> candidates;
      for (int y = y0; y < y1; ++y) {
        const float* s = score.ptr<float>(y);
        const float* d = dilated.ptr<float>(y);
        for (int x = x0; x < x1; ++x)
          if (s[x] >= threshold && s[x] >= d[x]) candidates.emplace_back(s[x], cv::Point(x, y));
      }
      // Strongest first, with ties left in scan order so that the result is repeatable. Unsorted,
      // the quota is filled from the top row down.
      if (cd.enableSorting)
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
      int added = 0;
      for (const auto& c : candidates) {
        if (added == needed) break;
        const cv::Point2f p(static_cast<float>(c.second.x), static_cast<float>(c.second.y));
        if (!occupancy.free(p)) continue;
        occupancy.add(p);
        dai::TrackedFeature f;
        f.position = {p.x, p.y};
        // Ids only count up, so a lost feature's id is not handed out again.
        f.id = next_id_++;
        f.age = 0;
        f.harrisScore = c.first;
        f.trackingError = 0.0f;
        features.push_back(f);
        ++added;
      }
      // Aim the threshold at about the corners the cell needs: lower it where corners were
      // scarce, raise it where far more passed than were wanted.
      const auto& th = cd.thresholds;
      // A reference, so the change lasts until the next frame; this frame used the copy taken
      // above. With factors 0.9 and 1.1, 300 becomes 270 when corners were short, or 330 when 5
      // were needed and at least 21 passed. Corners refused for crowding count as short too.
      float& t = cell_threshold_[cell];
      if (added < needed)
        t = std::max(th.min, t * th.decreaseFactor);
      else if (static_cast<int>(candidates.size()) > 4 * needed)
        t = std::min(th.max, t * th.increaseFactor);
    }
  }
}

std::vector<dai::TrackedFeature> CornerTracker::track(const cv::Mat& gray) {
  CV_Assert(gray.type() == CV_8UC1);
  keep_opencv_loops_on_this_thread_under_race_detector();
  const auto& me = config_.motionEstimator;
  const auto& fm = config_.featureMaintainer;
  const cv::Mat score = score_image(gray);
  const cv::Size window = search_window(config_);
  std::vector<cv::Mat> pyramid;
  const bool estimate_motion = me.enable;
  // Built with the same window as the flow call below, because OpenCV pads the pyramid's levels
  // for that window size.
  if (estimate_motion)
    cv::buildOpticalFlowPyramid(gray, pyramid, window, pyramid_levels(config_, gray.cols) - 1);

  std::vector<dai::TrackedFeature> features;
  // On the first frame, after a frame without features or when the image size changes there is
  // nothing to follow, and detect() starts afresh with new ids.
  if (estimate_motion && !previous_.empty() && !previous_pyramid_.empty() &&
      previous_pyramid_[0].size() == gray.size()) {
    std::vector<cv::Point2f> from, to;
    for (const auto& f : previous_)
      from.emplace_back(f.position.x, f.position.y);
    std::vector<unsigned char> status;
    std::vector<float> error;
    const int levels = pyramid_levels(config_, gray.cols);
    cv::calcOpticalFlowPyrLK(
        previous_pyramid_, pyramid, from, to, status, error, window, levels - 1,
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS,
                         std::max(1, me.opticalFlow.maxIterations),
                         std::max(1e-4, static_cast<double>(me.opticalFlow.epsilon))));
    const bool whole_pixels = me.type == Config::MotionEstimator::Type::HW_MOTION_ESTIMATION;
    const double min_distance =
        fm.enable ? std::sqrt(std::max(0.0f, fm.minimumDistanceBetweenFeatures)) : 0.0;
    Occupancy occupancy(gray.size(), min_distance);
    // Keeps the window inside the image and the rounded score lookup in bounds: a window of 5
    // gives an edge of 3.
    const float edge = static_cast<float>(window.width / 2 + 1);
    const float tracked_threshold = fm.trackedFeatureThreshold / 100.0f;
    for (std::size_t i = 0; i < previous_.size(); ++i) {
      if (!status[i]) continue;
      cv::Point2f p = to[i];
      // The rounded position is also where the next search starts, so a drift of 0.4 px per frame
      // leaves the feature in place.
      if (whole_pixels) p = cv::Point2f(std::round(p.x), std::round(p.y));
      if (!(p.x >= edge && p.y >= edge && p.x < gray.cols - edge && p.y < gray.rows - edge))
        continue;
      // OpenCV's error is the mean absolute difference per window pixel; this turns it into a
      // squared sum as if every pixel were off by that mean. An error of 4 in a 5 x 5 window gives
      // 16 * 25 = 400.
      const float ssd = error[i] * error[i] * static_cast<float>(window.area());
      const float s = score.at<float>(cvRound(p.y), cvRound(p.x));
      if (fm.enable && (ssd > fm.lostFeatureErrorThreshold || s < tracked_threshold)) continue;
      // Two followed corners that ran onto one: the older one stays.
      if (!occupancy.free(p)) continue;
      // Only accepted features are entered, in list order; new corners are appended last, so
      // earlier entries are the older ones.
      occupancy.add(p);
      dai::TrackedFeature f = previous_[i];
      f.position = {p.x, p.y};
      ++f.age;
      f.harrisScore = s;
      f.trackingError = ssd;
      features.push_back(f);
    }
    const auto cap = static_cast<std::size_t>(config_.cornerDetector.numMaxFeatures);
    // Cuts from the tail, so the most recently detected features go first.
    if (features.size() > cap) features.resize(cap);
  }
  // Runs after the followed features are settled, since their positions decide how many corners
  // each cell still needs and where they may go.
  detect(gray, score, features);
  // Features and pyramid must come from the same frame, as the next flow starts from both. With
  // motion estimation off neither is stored, and every frame returns new ids of age 0.
  if (estimate_motion) {
    previous_pyramid_ = std::move(pyramid);
    previous_ = features;
  }
  return features;
}

}  // namespace zorvex_dai_sim
