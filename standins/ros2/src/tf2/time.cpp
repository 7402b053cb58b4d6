// tf2 time helpers.
#include "tf2/time.h"

#include <cmath>
#include <cstdio>

namespace tf2 {

// Converts between seconds as double, nanosecond durations and time points, and prints a time
// point as seconds with six decimals.
TimePoint get_now() {
  return TimePoint(
      std::chrono::duration_cast<Duration>(std::chrono::system_clock::now().time_since_epoch()));
}

Duration durationFromSec(double t_sec) {
  // Rounds to the nearest nanosecond; a bare cast would cut 2.6 ns down to 2 instead of giving 3.
  return Duration(static_cast<int64_t>(std::llround(t_sec * 1e9)));
}

TimePoint timeFromSec(double t_sec) {
  return TimePoint(durationFromSec(t_sec));
}

double durationToSec(const tf2::Duration& input) {
  return static_cast<double>(input.count()) * 1e-9;
}

double timeToSec(const TimePoint& timepoint) {
  return durationToSec(timepoint.time_since_epoch());
}

std::string displayTimePoint(const TimePoint& stamp) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.6f", timeToSec(stamp));
  return buffer;
}

}  // namespace tf2
