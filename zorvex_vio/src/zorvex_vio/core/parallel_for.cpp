/*
 * Runs a task for each index below count on OpenCV's threads, waits for them, then passes on a
 * failure.
 */
#include "zorvex_vio/core/parallel_for.hpp"

#include <exception>
#include <vector>

#include <opencv2/core/utility.hpp>

namespace zorvex_vio {

void parallel_for(int count, const std::function<void(int)>& task) {
  if (count <= 0) return;
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(count));
  cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      try {
        task(i);
      } catch (...) {
        // Each index writes only its own slot, so no lock is needed.
        errors[static_cast<std::size_t>(i)] = std::current_exception();
      }
    }
  });
  // If indices 2 and 5 both threw, the caller gets the exception of 2.
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace zorvex_vio
