// tf2_ros::Buffer.
#include "tf2_ros/buffer.h"

#include <rcutils/logging_macros.h>

#include <stdexcept>
#include <thread>

#include "rclcpp/utilities.hpp"

namespace tf2_ros {

// Adds waiting to the plain transform buffer: the calls taking a timeout poll the base class until
// the transform is available or time runs out. Overloads with rclcpp times convert their arguments
// and forward to the tf2 ones. Waiting only helps if another thread fills the buffer meanwhile, so
// each wait first checks that the caller has declared such a thread. The lookups wait through
// canTransform and then leave the answer, or the exception, to the base class.
Buffer::Buffer(rclcpp::Clock::SharedPtr clock, tf2::Duration cache_time,
               rclcpp::Node::SharedPtr node)
    : BufferCore(cache_time), clock_(std::move(clock)) {
  // Tests the member, as the parameter has been moved from. The waiting calls use clock_ without a
  // further check.
  if (!clock_) throw std::invalid_argument("clock must be a valid instance");
  (void)node;  // the frames service is not offered here
}

// Relies on the flag set by the user and does not look for a real thread. On failure the text goes
// to the log and, if errstr is given, to the caller.
bool Buffer::checkAndErrorDedicatedThreadPresent(std::string* errstr) const {
  if (isUsingDedicatedThread()) return true;
  const char* text =
      "Do not call canTransform or lookupTransform with a timeout unless you are using another "
      "thread for populating data. Without a dedicated thread it will always timeout.  If you "
      "have a separate thread servicing tf messages, call setUsingDedicatedThread(true) on your "
      "Buffer instance.";
  if (errstr) *errstr = text;
  RCUTILS_LOG_ERROR_NAMED("tf2_buffer", "%s", text);
  return false;
}

geometry_msgs::msg::TransformStamped Buffer::lookupTransform(const std::string& target_frame,
                                                             const std::string& source_frame,
                                                             const tf2::TimePoint& time,
                                                             const tf2::Duration timeout) const {
  // The result is ignored on purpose: the base lookup below runs either way, and its exception
  // says exactly what is lacking.
  canTransform(target_frame, source_frame, time, timeout);
  return tf2::BufferCore::lookupTransform(target_frame, source_frame, time);
}

geometry_msgs::msg::TransformStamped Buffer::lookupTransform(const std::string& target_frame,
                                                             const std::string& source_frame,
                                                             const rclcpp::Time& time,
                                                             const rclcpp::Duration timeout) const {
  return lookupTransform(target_frame, source_frame, fromRclcpp(time), fromRclcpp(timeout));
}

geometry_msgs::msg::TransformStamped Buffer::lookupTransform(const std::string& target_frame,
                                                             const tf2::TimePoint& target_time,
                                                             const std::string& source_frame,
                                                             const tf2::TimePoint& source_time,
                                                             const std::string& fixed_frame,
                                                             const tf2::Duration timeout) const {
  // Same pattern as the simple lookup: wait first, then let the base class answer or throw.
  canTransform(target_frame, target_time, source_frame, source_time, fixed_frame, timeout);
  return tf2::BufferCore::lookupTransform(target_frame, target_time, source_frame, source_time,
                                          fixed_frame);
}

geometry_msgs::msg::TransformStamped Buffer::lookupTransform(const std::string& target_frame,
                                                             const rclcpp::Time& target_time,
                                                             const std::string& source_frame,
                                                             const rclcpp::Time& source_time,
                                                             const std::string& fixed_frame,
                                                             const rclcpp::Duration timeout) const {
  return lookupTransform(target_frame, fromRclcpp(target_time), source_frame,
                         fromRclcpp(source_time), fixed_frame, fromRclcpp(timeout));
}

// Tries at once and then about every 10 ms. The text in errstr has meaning only when the result is
// false, since an earlier failed try may have filled it before a later one succeeds.
bool Buffer::canTransform(const std::string& target_frame, const std::string& source_frame,
                          const tf2::TimePoint& target_time, const tf2::Duration timeout,
                          std::string* errstr) const {
  if (!checkAndErrorDedicatedThreadPresent(errstr)) return false;
  // The timeout is measured on the buffer's own clock, while the sleep between tries runs on real
  // time.
  const rclcpp::Time start = clock_->now();
  const rclcpp::Duration limit(timeout);
  while (rclcpp::ok()) {
    // The qualified name selects the base version, which tests once and does not wait.
    if (tf2::BufferCore::canTransform(target_frame, source_frame, target_time, errstr)) return true;
    // Tested after a try, so a zero timeout still gets one attempt. With 25 ms and tries near 0,
    // 10, 20 and 30 ms, the one at 30 ms is the last.
    if (clock_->now() - start >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Reached once rclcpp is shut down: one last test without waiting, so data already in the buffer
  // still counts.
  return tf2::BufferCore::canTransform(target_frame, source_frame, target_time, errstr);
}

bool Buffer::canTransform(const std::string& target_frame, const std::string& source_frame,
                          const rclcpp::Time& time, const rclcpp::Duration timeout,
                          std::string* errstr) const {
  return canTransform(target_frame, source_frame, fromRclcpp(time), fromRclcpp(timeout), errstr);
}

// Waits like the simple form, but both halves, source to fixed frame and fixed frame to target,
// must be available in the same try.
bool Buffer::canTransform(const std::string& target_frame, const tf2::TimePoint& target_time,
                          const std::string& source_frame, const tf2::TimePoint& source_time,
                          const std::string& fixed_frame, const tf2::Duration timeout,
                          std::string* errstr) const {
  if (!checkAndErrorDedicatedThreadPresent(errstr)) return false;
  const rclcpp::Time start = clock_->now();
  const rclcpp::Duration limit(timeout);
  while (rclcpp::ok()) {
    if (tf2::BufferCore::canTransform(target_frame, target_time, source_frame, source_time,
                                      fixed_frame, errstr))
      return true;
    // Elapsed time includes the tries themselves, so slow lookups mean fewer attempts, not a
    // longer wait.
    if (clock_->now() - start >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After shutdown the answer comes from what the buffer holds now.
  return tf2::BufferCore::canTransform(target_frame, target_time, source_frame, source_time,
                                       fixed_frame, errstr);
}

}  // namespace tf2_ros
