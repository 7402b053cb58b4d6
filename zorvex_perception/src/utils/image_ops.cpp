#include "zorvex_perception/utils/image_ops.hpp"

#include <cmath>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace zorvex_perception {

namespace {

/// Raises OpenCV's assertion error for a failed precondition of transposeND, so that callers
/// see the same error kind, function and file as for any other failed OpenCV check.
void require(bool condition, const char* text, int line) {
  if (!condition) throw cv::Exception(cv::Error::StsAssert, text, "transposeND", "src/utils", line);
}

}  // namespace

void simpleNMS(cv::Mat& scores, const cv::Size& window) {
  CV_Assert(scores.channels() == 1 && window.width > 0 && window.height > 0);
  if (scores.empty()) return;
  // Dilation takes the maximum over the window; its default border never wins the maximum.
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, window);
  // Intermediate maps are kept per thread and reused from call to call: a frame's maps are
  // megabytes, and fresh memory of that size costs more in page faults than the filtering.
  thread_local cv::Mat window_max, keep, suppressed, shadowed_scores, new_keep;
  cv::dilate(scores, window_max, kernel);
  cv::compare(scores, window_max, keep, cv::CMP_EQ);

  for (int round = 0; round < 2; ++round) {
    // Pixels within the window of a kept maximum are suppressed; among the others, local
    // maxima of what remains are kept as well.
    cv::dilate(keep, suppressed, kernel);
    scores.copyTo(shadowed_scores);
    shadowed_scores.setTo(0, suppressed);
    cv::dilate(shadowed_scores, window_max, kernel);
    cv::compare(shadowed_scores, window_max, new_keep, cv::CMP_EQ);
    cv::bitwise_not(suppressed, suppressed);
    cv::bitwise_and(new_keep, suppressed, new_keep);
    cv::bitwise_or(keep, new_keep, keep);
  }
  cv::bitwise_not(keep, keep);
  scores.setTo(0, keep);
}

void transposeND(cv::InputArray src, const std::vector<int>& order, cv::OutputArray dst) {
  const cv::Mat inp = src.getMat();
  require(inp.isContinuous(), "inp.isContinuous()", __LINE__);
  require(inp.channels() == 1, "Input array should be single-channel", __LINE__);
  require(order.size() == static_cast<std::size_t>(inp.dims),
          "Number of dimensions shouldn't change", __LINE__);
  const int dims = inp.dims;
  std::vector<bool> seen(static_cast<std::size_t>(dims), false);
  bool permutation = true;
  for (const int axis : order) {
    if (axis < 0 || axis >= dims || seen[static_cast<std::size_t>(axis)]) {
      permutation = false;
      break;
    }
    seen[static_cast<std::size_t>(axis)] = true;
  }
  require(permutation, "New order should be a valid permutation of the old one", __LINE__);

  std::vector<int> out_sizes(static_cast<std::size_t>(dims));
  for (int k = 0; k < dims; ++k)
    out_sizes[static_cast<std::size_t>(k)] = inp.size[order[static_cast<std::size_t>(k)]];
  dst.create(dims, out_sizes.data(), inp.type());
  cv::Mat out = dst.getMat();
  if (inp.total() == 0) return;  // nothing to copy, and neither side has data to compare
  require(out.isContinuous(), "out.isContinuous()", __LINE__);
  require(inp.data != out.data, "inp.data != out.data", __LINE__);

  // Walk the output in memory order; in_step[k] is how far the input moves when output index
  // k grows by one (the input stride of the dimension it came from).
  const std::size_t element = inp.elemSize();
  std::vector<std::size_t> in_step(static_cast<std::size_t>(dims));
  for (int k = 0; k < dims; ++k)
    in_step[static_cast<std::size_t>(k)] = inp.step[order[static_cast<std::size_t>(k)]];
  std::vector<int> index(static_cast<std::size_t>(dims), 0);
  const std::uint8_t* in = inp.ptr<std::uint8_t>();
  std::uint8_t* o = out.ptr<std::uint8_t>();
  std::size_t offset = 0;
  const std::size_t total = out.total();
  for (std::size_t n = 0; n < total; ++n, o += element) {
    std::memcpy(o, in + offset, element);
    for (int k = dims - 1; k >= 0; --k) {
      const auto kk = static_cast<std::size_t>(k);
      if (++index[kk] < out_sizes[kk]) {
        offset += in_step[kk];
        break;
      }
      offset -= in_step[kk] * static_cast<std::size_t>(out_sizes[kk] - 1);
      index[kk] = 0;
    }
  }
}

cv::Point2f intersectionLines(cv::Point2f p1, cv::Point2f p2, cv::Point2f p3, cv::Point2f p4) {
  // Line 1: p2 + u (p1 - p2). Cramer's rule for u; d is the determinant of the two directions.
  const float d = std::fma(p1.x - p2.x, p3.y - p4.y, -((p3.x - p4.x) * (p1.y - p2.y)));
  if (std::abs(d) < 1e-4f) return p2;
  const float u = std::fma(p3.y - p4.y, p4.x - p2.x, (p3.x - p4.x) * (p2.y - p4.y)) / d;
  return p2 + u * (p1 - p2);
}

}  // namespace zorvex_perception
