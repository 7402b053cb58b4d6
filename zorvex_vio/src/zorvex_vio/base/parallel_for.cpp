#include "zorvex_vio/base/parallel_for.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include <opencv2/core/utility.hpp>

#if defined(__SANITIZE_THREAD__)
#define ZORVEX_VIO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZORVEX_VIO_THREAD_SANITIZER 1
#endif
#endif

namespace zorvex_vio {

void parallel_for(int count, const std::function<void(int)>& task) {
  if (count <= 0) return;
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(count));
  const auto run = [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      try {
        task(i);
      } catch (...) {
        errors[static_cast<std::size_t>(i)] = std::current_exception();
      }
    }
  };
#ifdef ZORVEX_VIO_THREAD_SANITIZER
  // OpenCV's pool hands work over with atomics in code the race detector cannot see, which it
  // then reports as races. Under the detector the tasks run on plain threads instead, so that
  // the tasks themselves are still checked for sharing data.
  const int threads = std::max(1, std::min(count, cv::getNumThreads()));
  std::vector<std::thread> workers;
  for (int t = 1; t < threads; ++t) {
    workers.emplace_back(run, t * count / threads, (t + 1) * count / threads);
  }
  run(0, count / threads);
  for (std::thread& worker : workers)
    worker.join();
#else
  cv::parallel_for_(cv::Range(0, count),
                    [&](const cv::Range& range) { run(range.start, range.end); });
#endif
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace zorvex_vio
