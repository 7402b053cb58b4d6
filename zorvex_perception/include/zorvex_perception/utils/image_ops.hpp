#ifndef ZORVEX_PERCEPTION_UTILS_IMAGE_OPS_HPP
#define ZORVEX_PERCEPTION_UTILS_IMAGE_OPS_HPP

#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace zorvex_perception {

/// In-place non-maximum suppression of a single-channel score map with a rectangular window
/// (anchor at its centre). A pixel survives when it equals the maximum of its window; two
/// further rounds recover maxima that were only shadowed by a suppressed neighbour. Every other
/// pixel is set to 0. Plateaus of equal maxima survive as a whole.
void simpleNMS(cv::Mat& scores, const cv::Size& window);

/// Permutes the axes of an n-dimensional single-channel array: output index (i_0, ..., i_n-1)
/// takes the input element whose index in dimension order[k] is i_k, so dimension k of the
/// output has size src.size[order[k]]. The input must be continuous, `order` a permutation of
/// 0 .. dims - 1, and the output must not share the input's data. A failed condition throws
/// cv::Exception (cv::Error::StsAssert) with the failed condition as its message, function
/// "transposeND" and file "src/utils".
void transposeND(cv::InputArray src, const std::vector<int>& order, cv::OutputArray dst);

/// Intersection of the line through p1 and p2 with the line through p3 and p4. Returns p2 when
/// the lines are parallel (or nearly so: |determinant| < 1e-4).
cv::Point2f intersectionLines(cv::Point2f p1, cv::Point2f p2, cv::Point2f p3, cv::Point2f p4);

}  // namespace zorvex_perception

#endif  // ZORVEX_PERCEPTION_UTILS_IMAGE_OPS_HPP
