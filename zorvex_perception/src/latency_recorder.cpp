/*
 * Adds each latency, in microseconds, to running totals and to a ring of the latest kWindow
 * samples under one mutex, so a summary's count, mean and maximum come from the totals while its
 * percentiles cover just the ring.
 */
#include "zorvex_perception/latency_recorder.hpp"

#include <algorithm>

namespace zorvex_perception {

void LatencyRecorder::record(std::chrono::nanoseconds latency) {
  const double us = std::chrono::duration<double, std::micro>(latency).count();
  std::lock_guard<std::mutex> lock(mutex_);
  if (window_us_.size() < kWindow) {
    window_us_.push_back(us);
  } else {
    window_us_[next_] = us;
  }
  next_ = (next_ + 1) % kWindow;
  ++count_;
  sum_us_ += us;
  max_us_ = std::max(max_us_, us);
}

LatencyRecorder::Summary LatencyRecorder::summary() const {
  std::vector<double> values;
  Summary s;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    values = window_us_;
    s.count = count_;
    s.max_us = max_us_;
    if (count_ > 0) s.mean_us = sum_us_ / static_cast<double>(count_);
  }
  if (values.empty()) return s;
  // Nearest-rank percentiles.
  auto percentile = [&values](double fraction) {
    // The rank is truncated: 100 values give index 49 for p50 and 98 for p99. Reordering touches
    // just the local copy.
    const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank),
                     values.end());
    return values[rank];
  };
  s.p50_us = percentile(0.50);
  s.p99_us = percentile(0.99);
  return s;
}

}  // namespace zorvex_perception
