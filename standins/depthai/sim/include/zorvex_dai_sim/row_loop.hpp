#pragma once
#include <functional>

#include <opencv2/core/types.hpp>

namespace zorvex_dai_sim {

/// Runs `body` over the rows [0, rows) in ranges on OpenCV's worker threads. In a build with the
/// thread race detector it runs them on the calling thread instead: OpenCV's pool hands work
/// over with atomics in code the detector cannot see and would report every frame as a race.
void for_each_row_range(int rows, const std::function<void(const cv::Range&)>& body);

/// For the same reason, in a build with the thread race detector, makes OpenCV's own parallel
/// loops (optical flow, filters) run on the calling thread; does nothing otherwise. Call before
/// such OpenCV functions.
void keep_opencv_loops_on_this_thread_under_race_detector();

}  // namespace zorvex_dai_sim
