// tf2::BufferCore: the transform tree with a time-limited history of every frame's transform to
// its parent. Static transforms hold at all times. Lookups chain transforms through the common
// ancestor of the two frames, interpolating each link in time (linear translation, slerp).
#ifndef ZORVEX_STANDIN_TF2_BUFFER_CORE_H
#define ZORVEX_STANDIN_TF2_BUFFER_CORE_H

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "tf2/exceptions.h"
#include "tf2/time.h"

namespace tf2 {

static constexpr Duration BUFFER_CORE_DEFAULT_CACHE_TIME = std::chrono::seconds(10);

class BufferCore {
 public:
  explicit BufferCore(tf2::Duration cache_time_ = BUFFER_CORE_DEFAULT_CACHE_TIME);
  virtual ~BufferCore();

  void clear();

  /// Adds a transform (parent = header.frame_id, child = child_frame_id). Refuses, with an error
  /// on the log and false, empty or equal frame ids, non-finite values and a quaternion whose
  /// length is not 1 within 0.01. Dynamic data older than the cache time before the newest of
  /// that frame is dropped.
  bool setTransform(const geometry_msgs::msg::TransformStamped& transform,
                    const std::string& authority, bool is_static = false);

  /// The transform that maps source-frame coordinates into the target frame at `time`
  /// (TimePointZero: the latest time all links share). Throws LookupException (unknown frame),
  /// ConnectivityException (no common ancestor), ExtrapolationException (time outside the
  /// cache), InvalidArgumentException (empty frame id).
  geometry_msgs::msg::TransformStamped lookupTransform(const std::string& target_frame,
                                                       const std::string& source_frame,
                                                       const TimePoint& time) const;
  /// source at source_time into fixed_frame, then fixed_frame into target at target_time.
  geometry_msgs::msg::TransformStamped lookupTransform(const std::string& target_frame,
                                                       const TimePoint& target_time,
                                                       const std::string& source_frame,
                                                       const TimePoint& source_time,
                                                       const std::string& fixed_frame) const;

  bool canTransform(const std::string& target_frame, const std::string& source_frame,
                    const TimePoint& time, std::string* error_msg = nullptr) const;
  bool canTransform(const std::string& target_frame, const TimePoint& target_time,
                    const std::string& source_frame, const TimePoint& source_time,
                    const std::string& fixed_frame, std::string* error_msg = nullptr) const;

  std::vector<std::string> getAllFrameNames() const;
  std::string allFramesAsString() const;
  bool _frameExists(const std::string& frame_id_str) const;

  tf2::Duration getCacheLength() { return cache_time_; }
  void setUsingDedicatedThread(bool value) { using_dedicated_thread_ = value; }
  bool isUsingDedicatedThread() const { return using_dedicated_thread_; }

 private:
  struct Frame;
  struct Link;

  Link linkAt(const std::string& frame, const Frame& data, TimePoint time) const;
  TimePoint latestCommonTime(const std::vector<std::string>& chain) const;
  void walkToRoot(const std::string& frame, std::vector<std::string>& chain) const;

  tf2::Duration cache_time_;
  bool using_dedicated_thread_ = false;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Frame>> frames_;
};

}  // namespace tf2

#endif  // ZORVEX_STANDIN_TF2_BUFFER_CORE_H
