// tf2::BufferCore: per-frame transform histories and lookups through the common ancestor.
//
// Conventions: a stored transform (parent <- child) maps child coordinates into the parent frame.
// Chains are composed as T_root<-frame; the result target <- source is
// (T_root<-target)^-1 * T_root<-source.
#include "tf2/buffer_core.h"

#include <rcutils/logging_macros.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <sstream>

#include "tf2/LinearMath/Transform.h"

namespace tf2 {

namespace {

// Stores a time-ordered history of parent transforms for each child frame and answers queries
// between two frames of the same tree. A lookup walks from both frames up to their roots, cuts the
// two chains at the first shared frame, resolves each link at the wanted time and composes the
// results. Static frames hold one sample that is valid at any time, whereas dynamic ones are
// interpolated and never extrapolated. The public methods that touch the frames take the one
// mutex, and the private helpers rely on the caller holding it.
constexpr size_t kMaxGraphDepth = 1000;

tf2::Transform to_tf(const geometry_msgs::msg::Transform& t) {
  return tf2::Transform(tf2::Quaternion(t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w),
                        tf2::Vector3(t.translation.x, t.translation.y, t.translation.z));
}

TimePoint stamp_of(const builtin_interfaces::msg::Time& t) {
  // Seconds are widened to 64 bits before multiplying, since 3 s in nanoseconds already exceeds a
  // 32-bit integer.
  return TimePoint(
      std::chrono::nanoseconds(static_cast<int64_t>(t.sec) * 1000000000LL + t.nanosec));
}

builtin_interfaces::msg::Time to_msg(TimePoint t) {
  const int64_t ns = t.time_since_epoch().count();
  builtin_interfaces::msg::Time m;
  int64_t sec = ns / 1000000000LL;
  int64_t rem = ns % 1000000000LL;
  // Division truncates toward zero, but nanosec is unsigned, so a negative remainder borrows a
  // second: -1 ns becomes sec -1, nanosec 999999999.
  if (rem < 0) {
    rem += 1000000000LL;
    --sec;
  }
  m.sec = static_cast<int32_t>(sec);
  m.nanosec = static_cast<uint32_t>(rem);
  return m;
}

std::string seconds_text(TimePoint t) {
  return displayTimePoint(t);
}

}  // namespace

// History of one child frame. A frame known only as somebody's parent has no samples and acts as a
// root.
struct BufferCore::Frame {
  struct Sample {
    TimePoint stamp;
    // Kept per sample, so a frame can move to another parent during its history.
    std::string parent;
    tf2::Quaternion rotation;
    tf2::Vector3 translation;
  };
  bool is_static = false;
  std::deque<Sample> samples;  // ascending stamps; one entry when static
};

// One resolved step up the tree: the parent at the wanted time and the transform from the child
// into it.
struct BufferCore::Link {
  std::string parent;
  tf2::Transform transform;
};

BufferCore::BufferCore(tf2::Duration cache_time) : cache_time_(cache_time) {}

BufferCore::~BufferCore() = default;

// Static samples survive, and the names of dynamic frames stay known. Without samples those frames
// become roots until new data arrives.
void BufferCore::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [name, frame] : frames_) {
    if (!frame->is_static) frame->samples.clear();
  }
}

// Checks the input before taking the lock, so bad data changes nothing. Returns false, with a log
// entry, when the sample is refused.
bool BufferCore::setTransform(const geometry_msgs::msg::TransformStamped& transform,
                              const std::string& authority, bool is_static) {
  const std::string& parent = transform.header.frame_id;
  const std::string& child = transform.child_frame_id;
  const auto& t = transform.transform.translation;
  const auto& q = transform.transform.rotation;
  const char* error = nullptr;
  if (child.empty()) {
    error = "child_frame_id must not be empty";
  } else if (parent.empty()) {
    error = "frame_id must not be empty";
  } else if (parent == child) {
    error = "frame_id and child_frame_id must differ";
  } else if (!std::isfinite(t.x) || !std::isfinite(t.y) || !std::isfinite(t.z) ||
             !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) ||
             !std::isfinite(q.w)) {
    // Tested ahead of the norm check, because a NaN there would compare false and slip through.
    error = "the transform has a non-finite value";
  } else if (std::fabs(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w - 1.0) > 0.01) {
    // The limit applies to the squared length: w = 1.004 alone gives about 1.008 and passes, w =
    // 1.01 gives 1.0201 and fails. Accepted quaternions are normalized below.
    error = "the rotation quaternion is not normalized";
  }
  if (error) {
    RCUTILS_LOG_ERROR_NAMED("tf2", "Ignoring transform from authority \"%s\" (%s -> %s): %s",
                            authority.c_str(), parent.c_str(), child.c_str(), error);
    return false;
  }
  Frame::Sample sample{stamp_of(transform.header.stamp), parent,
                       tf2::Quaternion(q.x, q.y, q.z, q.w).normalized(),
                       tf2::Vector3(t.x, t.y, t.z)};
  std::lock_guard<std::mutex> lock(mutex_);
  auto& frame = frames_[child];
  if (!frame) frame = std::make_shared<Frame>();
  // The parent gets an empty entry, so that it can be named in a lookup even if nobody publishes a
  // transform for it.
  if (!frames_.count(parent)) frames_[parent] = std::make_shared<Frame>();
  if (is_static) {
    frame->is_static = true;
    // A static frame keeps just the latest sample, whatever its stamp.
    frame->samples.assign(1, sample);
    return true;
  }
  if (frame->is_static) {
    // A frame published as static and dynamic: the newest kind wins.
    frame->is_static = false;
    // The static sample has to go, since its stamp would otherwise take part in interpolation with
    // the dynamic ones.
    frame->samples.clear();
  }
  auto& samples = frame->samples;
  if (!samples.empty() && sample.stamp < samples.front().stamp - cache_time_) {
    RCUTILS_LOG_WARN_NAMED("tf2", "TF_OLD_DATA ignoring data from the past for frame %s",
                           child.c_str());
    return false;
  }
  // Finds the first later sample, so an equal stamp can only be just before it. With stamps 1, 2,
  // 4, a new 2 replaces the old one and a new 3 goes in before 4. This keeps the order that linkAt
  // searches by.
  auto pos = std::upper_bound(samples.begin(), samples.end(), sample.stamp,
                              [](TimePoint s, const Frame::Sample& x) { return s < x.stamp; });
  if (pos != samples.begin() && std::prev(pos)->stamp == sample.stamp) {
    *std::prev(pos) = sample;
  } else {
    samples.insert(pos, sample);
  }
  // Age is measured from the newest stamp held, not from the clock. With a 10 s cache and newest
  // stamp 25 s, samples before 15 s go and one at exactly 15 s stays.
  const TimePoint newest = samples.back().stamp;
  while (!samples.empty() && samples.front().stamp < newest - cache_time_)
    samples.pop_front();
  return true;
}

// Resolves one link at the given time. Needs a frame with at least one sample, which walkToRoot
// ensures for all but the last frame of a chain.
BufferCore::Link BufferCore::linkAt(const std::string& frame, const Frame& data,
                                    TimePoint time) const {
  const auto& s = data.samples;
  if (data.is_static)
    return Link{s.front().parent, tf2::Transform(s.front().rotation, s.front().translation)};
  // Time zero stands for the newest sample, not for a moment in the history.
  if (time == TimePointZero) {
    return Link{s.back().parent, tf2::Transform(s.back().rotation, s.back().translation)};
  }
  // One sample leaves nothing to interpolate with, so only its exact stamp can be answered.
  if (s.size() == 1) {
    if (s.front().stamp == time)
      return Link{s.front().parent, tf2::Transform(s.front().rotation, s.front().translation)};
    throw ExtrapolationException(
        "Lookup would require extrapolation at time " + seconds_text(time) + ", but only time " +
        seconds_text(s.front().stamp) +
        " is in the buffer, when looking up transform from frame [" + frame + "]");
  }
  if (time < s.front().stamp) {
    throw ExtrapolationException(
        "Lookup would require extrapolation into the past.  Requested time " + seconds_text(time) +
        " but the earliest data is at time " + seconds_text(s.front().stamp) +
        ", when looking up transform from frame [" + frame + "]");
  }
  if (time > s.back().stamp) {
    throw ExtrapolationException(
        "Lookup would require extrapolation into the future.  Requested time " +
        seconds_text(time) + " but the latest data is at time " + seconds_text(s.back().stamp) +
        ", when looking up transform from frame [" + frame + "]");
  }
  // The range checks above guarantee that hi exists. If it is the first sample its stamp equals
  // time and the next line returns, so std::prev below stays in range.
  auto hi = std::lower_bound(s.begin(), s.end(), time,
                             [](const Frame::Sample& x, TimePoint t) { return x.stamp < t; });
  if (hi->stamp == time) return Link{hi->parent, tf2::Transform(hi->rotation, hi->translation)};
  auto lo = std::prev(hi);
  if (lo->parent != hi->parent) {
    // The parent changed between the samples: take the nearer one.
    const auto& n = (time - lo->stamp) <= (hi->stamp - time) ? *lo : *hi;
    return Link{n.parent, tf2::Transform(n.rotation, n.translation)};
  }
  // Stamps 100 and 200 with time 125 give 0.25, a quarter of the way from lo to hi. Stamps within
  // a history are distinct, so the divisor is not zero.
  const double ratio = static_cast<double>((time - lo->stamp).count()) /
                       static_cast<double>((hi->stamp - lo->stamp).count());
  return Link{lo->parent, tf2::Transform(lo->rotation.slerp(hi->rotation, ratio),
                                         lo->translation.lerp(hi->translation, ratio))};
}

// Fills chain with the frame itself, then its ancestors, ending at the first one without samples.
// Call with mutex_ held.
void BufferCore::walkToRoot(const std::string& frame, std::vector<std::string>& chain) const {
  chain.clear();
  std::string current = frame;
  chain.push_back(current);
  for (size_t depth = 0; depth < kMaxGraphDepth; ++depth) {
    auto it = frames_.find(current);
    if (it == frames_.end() || it->second->samples.empty()) return;
    const std::string& parent = it->second->is_static ? it->second->samples.front().parent
                                                      : it->second->samples.back().parent;
    // Meeting a name again means the walk would never end, as with a under b and b under a.
    if (std::find(chain.begin(), chain.end(), parent) != chain.end()) {
      throw ConnectivityException("The tf tree is invalid because it contains a loop.");
    }
    chain.push_back(parent);
    current = parent;
  }
  throw ConnectivityException("The tf tree is invalid because it is deeper than the lookup limit.");
}

// Gives the oldest of the links' newest stamps: with 5.0 s and 4.8 s it returns 4.8 s, so no link
// has to be extrapolated into the future. Static links set no limit, and a chain of only static
// links gives time zero.
TimePoint BufferCore::latestCommonTime(const std::vector<std::string>& chain) const {
  // The links used are the frames of the chain below the common ancestor (all but its last).
  TimePoint latest = TimePoint::max();
  bool any_dynamic = false;
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    const auto& f = *frames_.at(chain[i]);
    if (f.is_static || f.samples.empty()) continue;
    any_dynamic = true;
    latest = std::min(latest, f.samples.back().stamp);
  }
  return any_dynamic ? latest : TimePointZero;
}

geometry_msgs::msg::TransformStamped BufferCore::lookupTransform(const std::string& target_frame,
                                                                 const std::string& source_frame,
                                                                 const TimePoint& time) const {
  if (target_frame.empty() || source_frame.empty()) {
    throw InvalidArgumentException(std::string("Invalid argument passed to lookupTransform: ") +
                                   (target_frame.empty() ? "target_frame" : "source_frame") +
                                   " must not be empty");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked before the same-frame shortcut, so an unknown frame is an error even against itself.
  if (!frames_.count(target_frame)) {
    throw LookupException("\"" + target_frame +
                          "\" passed to lookupTransform argument target_frame does not exist. ");
  }
  if (!frames_.count(source_frame)) {
    throw LookupException("\"" + source_frame +
                          "\" passed to lookupTransform argument source_frame does not exist. ");
  }
  geometry_msgs::msg::TransformStamped out;
  out.header.frame_id = target_frame;
  out.child_frame_id = source_frame;
  if (target_frame == source_frame) {
    // Same frame: no history is consulted and the requested time is echoed as the stamp.
    out.header.stamp = to_msg(time);
    return out;
  }
  std::vector<std::string> source_chain, target_chain;
  walkToRoot(source_frame, source_chain);
  walkToRoot(target_frame, target_chain);
  // Common ancestor: the first frame of the source chain that is also on the target chain.
  size_t si = 0, ti = 0;
  bool found = false;
  for (si = 0; si < source_chain.size() && !found; ++si) {
    auto it = std::find(target_chain.begin(), target_chain.end(), source_chain[si]);
    if (it != target_chain.end()) {
      ti = static_cast<size_t>(it - target_chain.begin());
      found = true;
      // Leaves si on the shared frame. As the scan climbs from the source, this is the nearest
      // common ancestor, and links above it are not needed.
      break;
    }
  }
  if (!found) {
    throw ConnectivityException("Could not find a connection between '" + target_frame + "' and '" +
                                source_frame +
                                "' because they are not part of the same tree. Tf has two or "
                                "more unconnected trees.");
  }
  // Both chains now end at the ancestor. If the target is itself the ancestor, its chain has one
  // entry and composes to the identity.
  source_chain.resize(si + 1);
  target_chain.resize(ti + 1);
  TimePoint t = time;
  if (t == TimePointZero) {
    std::vector<std::string> both = source_chain;
    // Drops the ancestor here because target_chain brings it in last, where latestCommonTime skips
    // it. Chains tool, arm, base and cam, base join to tool, arm, cam, base, and the first three
    // are read.
    both.pop_back();
    both.insert(both.end(), target_chain.begin(), target_chain.end());
    t = latestCommonTime(both);
  }
  auto compose = [&](const std::vector<std::string>& chain) {
    // T_ancestor<-chain[0].
    tf2::Transform acc = tf2::Transform::getIdentity();
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
      const Link l = linkAt(chain[i], *frames_.at(chain[i]), t);
      // Each higher link multiplies from the left: for tool, arm, base, first arm<-tool, then
      // base<-arm times that.
      acc = l.transform * acc;
    }
    return acc;
  };
  const tf2::Transform ancestor_from_source = compose(source_chain);
  const tf2::Transform ancestor_from_target = compose(target_chain);
  // Goes up from the source and back down to the target. Without rotation, a source at x = 3 and a
  // target at x = 1 in the ancestor give x = 2.
  const tf2::Transform result = ancestor_from_target.inverse() * ancestor_from_source;
  out.header.stamp = to_msg(t);
  const tf2::Quaternion q = result.getRotation();
  out.transform.rotation.x = q.x();
  out.transform.rotation.y = q.y();
  out.transform.rotation.z = q.z();
  out.transform.rotation.w = q.w();
  out.transform.translation.x = result.getOrigin().x();
  out.transform.translation.y = result.getOrigin().y();
  out.transform.translation.z = result.getOrigin().z();
  return out;
}

// Joins two times through fixed_frame, which is taken as not moving between them. Each inner
// lookup locks mutex_, so it must not be held here.
geometry_msgs::msg::TransformStamped BufferCore::lookupTransform(
    const std::string& target_frame, const TimePoint& target_time, const std::string& source_frame,
    const TimePoint& source_time, const std::string& fixed_frame) const {
  const auto fixed_from_source = lookupTransform(fixed_frame, source_frame, source_time);
  const auto target_from_fixed = lookupTransform(target_frame, fixed_frame, target_time);
  // Source to fixed frame at source_time applies first, then fixed frame to target at target_time.
  // The result carries the target lookup's stamp.
  const tf2::Transform result =
      to_tf(target_from_fixed.transform) * to_tf(fixed_from_source.transform);
  geometry_msgs::msg::TransformStamped out;
  out.header.stamp = target_from_fixed.header.stamp;
  out.header.frame_id = target_frame;
  out.child_frame_id = source_frame;
  const tf2::Quaternion q = result.getRotation();
  out.transform.rotation.x = q.x();
  out.transform.rotation.y = q.y();
  out.transform.rotation.z = q.z();
  out.transform.rotation.w = q.w();
  out.transform.translation.x = result.getOrigin().x();
  out.transform.translation.y = result.getOrigin().y();
  out.transform.translation.z = result.getOrigin().z();
  return out;
}

// Performs the full lookup and discards the result, so it agrees with lookupTransform on what is
// possible. Only TransformException becomes false, and error_msg is untouched on success.
bool BufferCore::canTransform(const std::string& target_frame, const std::string& source_frame,
                              const TimePoint& time, std::string* error_msg) const {
  try {
    lookupTransform(target_frame, source_frame, time);
    return true;
  } catch (const TransformException& e) {
    if (error_msg) *error_msg = e.what();
    return false;
  }
}

bool BufferCore::canTransform(const std::string& target_frame, const TimePoint& target_time,
                              const std::string& source_frame, const TimePoint& source_time,
                              const std::string& fixed_frame, std::string* error_msg) const {
  try {
    lookupTransform(target_frame, target_time, source_frame, source_time, fixed_frame);
    return true;
  } catch (const TransformException& e) {
    if (error_msg) *error_msg = e.what();
    return false;
  }
}

// Includes frames known only as parents and dynamic frames emptied by clear, which
// allFramesAsString leaves out.
std::vector<std::string> BufferCore::getAllFrameNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, frame] : frames_)
    names.push_back(name);
  return names;
}

std::string BufferCore::allFramesAsString() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream ss;
  for (const auto& [name, frame] : frames_) {
    if (frame->samples.empty()) continue;
    ss << "Frame " << name << " exists with parent "
       << (frame->is_static ? frame->samples.front().parent : frame->samples.back().parent)
       << ".\n";
  }
  return ss.str();
}

bool BufferCore::_frameExists(const std::string& frame_id_str) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_.count(frame_id_str) > 0;
}

}  // namespace tf2
