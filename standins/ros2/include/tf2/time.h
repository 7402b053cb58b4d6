// tf2's time types: std::chrono time points on the system clock in nanoseconds.
#ifndef ZORVEX_STANDIN_TF2_TIME_H
#define ZORVEX_STANDIN_TF2_TIME_H

#include <chrono>
#include <string>

namespace tf2 {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Duration>;
using IDuration = std::chrono::duration<int, std::nano>;
/// In lookups: the latest time at which the transform is available.
static const TimePoint TimePointZero = TimePoint(IDuration::zero());

TimePoint get_now();
Duration durationFromSec(double t_sec);
TimePoint timeFromSec(double t_sec);
double durationToSec(const tf2::Duration& input);
double timeToSec(const TimePoint& timepoint);
std::string displayTimePoint(const TimePoint& stamp);

}  // namespace tf2

#endif  // ZORVEX_STANDIN_TF2_TIME_H
