#pragma once
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "depthai-shared/datatype/RawFeatureTrackerConfig.hpp"
#include "depthai-shared/datatype/RawTrackedFeatures.hpp"

namespace zorvex_dai_sim {

/// The camera's on-board feature tracker, run on the images it is fed (CV_8UC1), configured as
/// the graph configures the device's:
///
/// - Corner detection on a grid of cellGridDimension x cellGridDimension cells, each filled up
///   to its share of numTargetFeatures with the strongest corners (Shi-Tomasi: the structure
///   tensor's smaller eigenvalue; Harris: det - 0.04 trace^2; over a 3 x 3 block of 3 x 3 Sobel
///   derivatives, or of central differences without enableSobel, in grey levels^2). A cell's
///   score threshold adapts from frame to frame by decreaseFactor / increaseFactor within
///   [min, max] (AUTO: 300 to start, no bounds).
/// - Motion estimation by pyramidal Lucas-Kanade optical flow (pyramidLevels; AUTO: 3 up to 640
///   pixels wide, else 4) with the search window as the tracking window, maxIterations and
///   epsilon. Hardware motion estimation is simulated as optical flow whose result is rounded
///   to whole pixels (a block matcher's resolution). Without a motion estimator every frame
///   starts new corners.
/// - The feature maintainer: a new corner keeps minimumDistanceBetweenFeatures (read as squared
///   pixels) to every other feature; a followed corner is lost when its tracking error (the
///   window's sum of squared differences, estimated from the mean absolute one) exceeds
///   lostFeatureErrorThreshold or its score falls below trackedFeatureThreshold / 100 (the
///   device's score scale differs from ours; the ratio keeps the device's default dropping
///   corners only as they fade).
///
/// A followed corner keeps its id; ids count up from 0 and are never reused. Output order:
/// followed corners in their previous order, then new ones.
class CornerTracker {
 public:
  explicit CornerTracker(const dai::RawFeatureTrackerConfig& config);

  /// Tracks one frame; all frames must have the same size.
  std::vector<dai::TrackedFeature> track(const cv::Mat& gray);

 private:
  void detect(const cv::Mat& gray, const cv::Mat& score,
              std::vector<dai::TrackedFeature>& features);
  cv::Mat score_image(const cv::Mat& gray) const;

  dai::RawFeatureTrackerConfig config_;
  std::vector<cv::Mat> previous_pyramid_;
  std::vector<dai::TrackedFeature> previous_;
  std::vector<float> cell_threshold_;
  std::uint32_t next_id_ = 0;
};

}  // namespace zorvex_dai_sim
