#pragma once
#include <functional>

#include <opencv2/core/types.hpp>

namespace zorvex_dai_sim {

/// Runs `body` over the rows [0, rows) in ranges on OpenCV's worker threads. In a build with the
/// thread race detector it runs them on the calling thread instead: OpenCV's pool hands work
/// over with atomics in code the detector cannot see and would report every frame as a race.
void for_each_row_range(int rows, const std::function<void(const cv::Range&)>& body);

}  // namespace zorvex_dai_sim
