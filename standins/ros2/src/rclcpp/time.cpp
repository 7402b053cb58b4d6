// rclcpp::Time, rclcpp::Duration and rclcpp::Clock.
#include "rclcpp/time.hpp"
#include "rclcpp/clock.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/utilities.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace rclcpp {

namespace {

// Does time arithmetic on signed 64-bit nanosecond counts. A Duration is a bare count; a Time adds
// a clock type, and comparing or subtracting times of different clocks throws. Sums and
// differences pass through the checked helpers, so overflow throws instead of wrapping. Message
// conversions split the count into whole seconds and a non-negative nanosecond part. Clock
// produces Time values of its own type, and its sleeps compare those values in a loop while the
// context stays valid.
constexpr int64_t kNsPerSec = 1000000000LL;

int64_t checked_add(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) {
    // The sign of b gives the direction: a sum can pass the upper limit only when b is positive.
    if (b > 0) throw std::overflow_error("addition leads to int64_t overflow");
    throw std::underflow_error("addition leads to int64_t underflow");
  }
  return r;
}

int64_t checked_sub(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) {
    // Subtracting a negative number raises the result, so here a negative b means the upper limit
    // was passed.
    if (b < 0) throw std::overflow_error("subtraction leads to int64_t overflow");
    throw std::underflow_error("subtraction leads to int64_t underflow");
  }
  return r;
}

void require_same_clock(rcl_clock_type_t a, rcl_clock_type_t b) {
  if (a != b) throw std::runtime_error("can't compare times with different time sources");
}

}  // namespace

// ---- Duration

Duration::Duration(int32_t seconds, uint32_t nanoseconds)
    : ns_(static_cast<int64_t>(seconds) * kNsPerSec + static_cast<int64_t>(nanoseconds)) {}

Duration::Duration(std::chrono::nanoseconds nanoseconds) : ns_(nanoseconds.count()) {}

// Seconds are widened before the multiplication; the largest product, about 2.1e18, fits in 64
// bits.
Duration::Duration(const builtin_interfaces::msg::Duration& duration_msg)
    : ns_(static_cast<int64_t>(duration_msg.sec) * kNsPerSec +
          static_cast<int64_t>(duration_msg.nanosec)) {}

Duration::Duration(const rcl_duration_t& duration) : ns_(duration.nanoseconds) {}

Duration::operator builtin_interfaces::msg::Duration() const {
  builtin_interfaces::msg::Duration msg;
  int64_t sec = ns_ / kNsPerSec;
  int64_t rem = ns_ % kNsPerSec;
  // Division truncates toward zero, but nanosec is unsigned, so a negative remainder borrows a
  // second. For -1.5 s, -1 and -500000000 become -2 and 500000000.
  if (rem < 0) {
    rem += kNsPerSec;
    --sec;
  }
  // 64-bit nanoseconds reach about 9.2e9 s, beyond the message's 32-bit seconds, so values out of
  // range are clamped to the nearest limit.
  if (sec > std::numeric_limits<int32_t>::max()) {
    msg.sec = std::numeric_limits<int32_t>::max();
    msg.nanosec = 999999999u;
  } else if (sec < std::numeric_limits<int32_t>::min()) {
    msg.sec = std::numeric_limits<int32_t>::min();
    msg.nanosec = 0;
  } else {
    msg.sec = static_cast<int32_t>(sec);
    msg.nanosec = static_cast<uint32_t>(rem);
  }
  return msg;
}

Duration& Duration::operator=(const builtin_interfaces::msg::Duration& duration_msg) {
  *this = Duration(duration_msg);
  return *this;
}

Duration Duration::operator+(const Duration& rhs) const {
  return Duration::from_nanoseconds(checked_add(ns_, rhs.ns_));
}
Duration& Duration::operator+=(const Duration& rhs) {
  return *this = *this + rhs;
}
Duration Duration::operator-(const Duration& rhs) const {
  return Duration::from_nanoseconds(checked_sub(ns_, rhs.ns_));
}
Duration& Duration::operator-=(const Duration& rhs) {
  return *this = *this - rhs;
}

// The product is truncated toward zero: 3 ns times 0.5 gives 1 ns.
Duration Duration::operator*(double scale) const {
  // NaN would pass both range checks below, and converting it to an integer is undefined.
  if (!std::isfinite(scale)) throw std::runtime_error("abnormal scale in rclcpp::Duration");
  const long double product = static_cast<long double>(ns_) * scale;
  if (product > static_cast<long double>(std::numeric_limits<int64_t>::max()))
    throw std::overflow_error("duration scaling leads to int64_t overflow");
  if (product < static_cast<long double>(std::numeric_limits<int64_t>::min()))
    throw std::underflow_error("duration scaling leads to int64_t underflow");
  return Duration::from_nanoseconds(static_cast<int64_t>(product));
}
Duration& Duration::operator*=(double scale) {
  return *this = *this * scale;
}

// The largest value the message form can hold, not the largest 64-bit count, so adding a modest
// duration to it does not overflow.
Duration Duration::max() {
  return Duration(std::numeric_limits<int32_t>::max(), 999999999u);
}

Duration Duration::from_seconds(double seconds) {
  Duration d;
  // Rounds to the nearest nanosecond: 1.7e-9 s gives 2 ns, where truncation would give 1.
  d.ns_ = static_cast<int64_t>(std::llround(seconds * 1e9));
  return d;
}

Duration Duration::from_nanoseconds(rcl_duration_value_t nanoseconds) {
  Duration d;
  d.ns_ = nanoseconds;
  return d;
}

// Saturates at the largest 64-bit count instead of throwing.
Duration Duration::from_rmw_time(rmw_time_t duration) {
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Tested before multiplying, which could wrap. The limit is 9223372036 whole seconds.
  if (duration.sec > limit / kNsPerSec)
    return Duration::from_nanoseconds(std::numeric_limits<int64_t>::max());
  const uint64_t ns = duration.sec * kNsPerSec;
  // Compares with the room left, so the sum cannot wrap. At 9223372036 s that room is 854775807
  // ns.
  if (duration.nsec > limit - ns)
    return Duration::from_nanoseconds(std::numeric_limits<int64_t>::max());
  return Duration::from_nanoseconds(static_cast<int64_t>(ns + duration.nsec));
}

// Both rmw fields are unsigned, so a negative duration has no representation and throws.
rmw_time_t Duration::to_rmw_time() const {
  if (ns_ < 0) throw std::runtime_error("rmw_time_t cannot be negative");
  rmw_time_t t;
  t.sec = static_cast<uint64_t>(ns_ / kNsPerSec);
  t.nsec = static_cast<uint64_t>(ns_ % kNsPerSec);
  return t;
}

// ---- Time

Time::Time(int32_t seconds, uint32_t nanoseconds, rcl_clock_type_t clock_type) {
  if (seconds < 0) throw std::runtime_error("cannot store a negative time point in rclcpp::Time");
  time_.nanoseconds = static_cast<int64_t>(seconds) * kNsPerSec + nanoseconds;
  time_.clock_type = clock_type;
}

// Unlike the constructors that take seconds, this one accepts negative counts, so arithmetic can
// give a time before zero.
Time::Time(int64_t nanoseconds, rcl_clock_type_t clock_type) {
  time_.nanoseconds = nanoseconds;
  time_.clock_type = clock_type;
}

Time::Time(const builtin_interfaces::msg::Time& time_msg, rcl_clock_type_t clock_type) {
  if (time_msg.sec < 0)
    throw std::runtime_error("cannot store a negative time point in rclcpp::Time");
  time_.nanoseconds = static_cast<int64_t>(time_msg.sec) * kNsPerSec + time_msg.nanosec;
  time_.clock_type = clock_type;
}

Time::Time(const rcl_time_point_t& time_point) : time_(time_point) {}

Time::operator builtin_interfaces::msg::Time() const {
  builtin_interfaces::msg::Time msg;
  int64_t sec = time_.nanoseconds / kNsPerSec;
  int64_t rem = time_.nanoseconds % kNsPerSec;
  // Borrows a second as in the Duration conversion: -1 ns becomes sec -1 and nanosec 999999999.
  if (rem < 0) {
    rem += kNsPerSec;
    --sec;
  }
  msg.sec = static_cast<int32_t>(sec);
  msg.nanosec = static_cast<uint32_t>(rem);
  return msg;
}

// The message carries no clock type, so the result is ROS time whatever type this object had
// before.
Time& Time::operator=(const builtin_interfaces::msg::Time& time_msg) {
  *this = Time(time_msg, RCL_ROS_TIME);
  return *this;
}

// Times of different clocks throw here rather than compare unequal; operator!= and the ordering
// operators do the same.
bool Time::operator==(const Time& rhs) const {
  require_same_clock(get_clock_type(), rhs.get_clock_type());
  return nanoseconds() == rhs.nanoseconds();
}
bool Time::operator!=(const Time& rhs) const {
  return !(*this == rhs);
}
bool Time::operator<(const Time& rhs) const {
  require_same_clock(get_clock_type(), rhs.get_clock_type());
  return nanoseconds() < rhs.nanoseconds();
}
bool Time::operator<=(const Time& rhs) const {
  require_same_clock(get_clock_type(), rhs.get_clock_type());
  return nanoseconds() <= rhs.nanoseconds();
}
bool Time::operator>=(const Time& rhs) const {
  require_same_clock(get_clock_type(), rhs.get_clock_type());
  return nanoseconds() >= rhs.nanoseconds();
}
bool Time::operator>(const Time& rhs) const {
  require_same_clock(get_clock_type(), rhs.get_clock_type());
  return nanoseconds() > rhs.nanoseconds();
}

// The result keeps this time's clock type, since a Duration has none.
Time Time::operator+(const Duration& rhs) const {
  return Time(checked_add(nanoseconds(), rhs.nanoseconds()), get_clock_type());
}
Duration Time::operator-(const Time& rhs) const {
  if (get_clock_type() != rhs.get_clock_type())
    throw std::runtime_error("can't subtract times with different time sources");
  return Duration::from_nanoseconds(checked_sub(nanoseconds(), rhs.nanoseconds()));
}
Time Time::operator-(const Duration& rhs) const {
  return Time(checked_sub(nanoseconds(), rhs.nanoseconds()), get_clock_type());
}
Time& Time::operator+=(const Duration& rhs) {
  return *this = *this + rhs;
}
Time& Time::operator-=(const Duration& rhs) {
  return *this = *this - rhs;
}

Time Time::max() {
  return Time(std::numeric_limits<int32_t>::max(), 999999999u);
}

Time operator+(const Duration& lhs, const Time& rhs) {
  return rhs + lhs;
}

// ---- Clock

Clock::Clock(rcl_clock_type_t clock_type) : clock_type_(clock_type) {
  if (clock_type == RCL_CLOCK_UNINITIALIZED)
    throw std::invalid_argument("clock type must not be RCL_CLOCK_UNINITIALIZED");
}

Clock::~Clock() = default;

// Steady time counts from an arbitrary start, so its values are no calendar dates. All other clock
// types, ROS time included, read the system clock.
Time Clock::now() {
  int64_t ns = 0;
  if (clock_type_ == RCL_STEADY_TIME) {
    ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count();
  } else {
    ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count();
  }
  return Time(ns, clock_type_);
}

// Returns true once the target is reached and false if the context becomes invalid first. A target
// in the past returns true without sleeping.
bool Clock::sleep_until(Time until, Context::SharedPtr context) {
  if (until.get_clock_type() != clock_type_)
    throw std::runtime_error("until's clock type does not match this clock's type");
  if (!context || !context->is_valid()) throw std::runtime_error("context cannot be slept with");
  while (context->is_valid()) {
    const Time current = now();
    if (current >= until) return true;
    const auto left = std::chrono::nanoseconds((until - current).nanoseconds());
    // Sleeps at most 100 ms at a time, then checks the context and the clock again, so shutdown or
    // a changed system clock is noticed. A 250 ms wait takes slices of about 100, 100 and 50 ms.
    context->sleep_for(std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(100)));
  }
  return false;
}

// The target is fixed once from the current time, so a zero or negative duration returns true at
// once if the context is valid.
bool Clock::sleep_for(Duration rel_time, Context::SharedPtr context) {
  return sleep_until(now() + rel_time, context);
}

// Does not block: it reports at once whether the context is present and valid.
bool Clock::wait_until_started(Context::SharedPtr context) {
  return context && context->is_valid();
}

}  // namespace rclcpp
