/*
 * Runs a loop over image rows on OpenCV's worker threads, or on the calling thread in builds with
 * ThreadSanitizer.
 */
#include "zorvex_dai_sim/row_loop.hpp"

#include <opencv2/core/utility.hpp>

#if defined(__SANITIZE_THREAD__)
#define ZORVEX_DAI_SIM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZORVEX_DAI_SIM_THREAD_SANITIZER 1
#endif
#endif

namespace zorvex_dai_sim {

// The body may run on several threads at once, on disjoint row ranges, and has returned everywhere
// when this returns.
void for_each_row_range(int rows, const std::function<void(const cv::Range&)>& body) {
  if (rows <= 0) return;
#ifdef ZORVEX_DAI_SIM_THREAD_SANITIZER
  body(cv::Range(0, rows));
#else
  cv::parallel_for_(cv::Range(0, rows), body);
#endif
}

void keep_opencv_loops_on_this_thread_under_race_detector() {
#ifdef ZORVEX_DAI_SIM_THREAD_SANITIZER
  cv::setNumThreads(1);
#endif
}

}  // namespace zorvex_dai_sim
