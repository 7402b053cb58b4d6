#ifndef ZORVEX_PERCEPTION_LATENCY_RECORDER_HPP
#define ZORVEX_PERCEPTION_LATENCY_RECORDER_HPP

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

namespace zorvex_perception {

/// Latencies of a callback, kept for a summary: the most recent `kWindow` values for the
/// percentiles, the maximum and the count over all. Recording takes an uncontended lock and no
/// allocation after the first `kWindow` values; any thread may ask for the summary.
class LatencyRecorder {
 public:
  static constexpr std::size_t kWindow = 16384;

  struct Summary {
    std::size_t count = 0;  ///< values recorded so far
    double mean_us = 0.0;   ///< mean over all values, microseconds
    double p50_us = 0.0;    ///< median of the recent window, microseconds
    double p99_us = 0.0;    ///< 99th percentile of the recent window, microseconds
    double max_us = 0.0;    ///< largest value so far, microseconds
  };

  void record(std::chrono::nanoseconds latency);
  Summary summary() const;

 private:
  mutable std::mutex mutex_;
  std::vector<double> window_us_;
  std::size_t next_ = 0;
  std::size_t count_ = 0;
  double sum_us_ = 0.0;
  double max_us_ = 0.0;
};

}  // namespace zorvex_perception

#endif  // ZORVEX_PERCEPTION_LATENCY_RECORDER_HPP
