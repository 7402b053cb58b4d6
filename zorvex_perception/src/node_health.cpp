/*
 * Turns what the node's threads report into five diagnostic statuses with a level and a text, and
 * publishes them. Event times go into two lock-free stream monitors, while frame results,
 * estimator records and the odometry state are stored in NodeHealth, mostly under its mutex. A
 * wall timer then calls update(), which reads the monitors, judges the stored state and compares
 * the levels with those of the previous evaluation. Level changes are logged at once and force a
 * publication; otherwise the array goes out on a fixed schedule. The evaluation side keeps
 * unlocked history and schedule state, so update() needs a single calling thread.
 */
#include "zorvex_perception/node_health.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

namespace zorvex_perception {
namespace {

using Status = NodeHealth::Status;

// Indices into kTasks, names_ and levels_. They must also match the order in which update()
// appends its statuses, because the level comparison there goes by position.
constexpr std::size_t kImuTask = 0;
constexpr std::size_t kCameraTask = 1;
constexpr std::size_t kEstimatorTask = 2;
constexpr std::size_t kReadingsTask = 3;
constexpr std::size_t kOdometryTask = 4;

/// How often the publisher's timer evaluates: a stall shows within this of its bound.
constexpr std::chrono::milliseconds kEvaluationPeriod(100);

// Times are kept as integer nanoseconds of the steady clock so that one fits into a 64-bit atomic.
std::int64_t to_ns(SteadyTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

double to_s(std::chrono::nanoseconds d) {
  return std::chrono::duration<double>(d).count();
}

// Fixed-point text, for example fixed(2.346, 2) gives "2.35". snprintf bounds the write, so a very
// large value is cut to 63 characters instead of overrunning the buffer.
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

void add(Status& status, std::string key, std::string value) {
  diagnostic_msgs::msg::KeyValue kv;
  kv.key = std::move(key);
  kv.value = std::move(value);
  status.values.push_back(std::move(kv));
}

void summary(Status& status, unsigned char level, std::string message) {
  status.level = level;
  status.message = std::move(message);
}

/// The text of a status: its detail, or the code's name when it has none.
std::string reason_text(const zorvex_vio::Status& s) {
  if (s.ok()) return "ok";
  return s.detail().empty() ? zorvex_vio::to_string(s.code()) : s.detail();
}

}  // namespace

// Records one event without a lock, so the reporting thread never waits for the evaluation. The
// count is raised last, with release order: a reader that sees the new count also sees the times
// stored before it.
void StreamMonitor::event(SteadyTime t) {
  const std::int64_t now = to_ns(t);
  const std::int64_t previous = last_.exchange(now, std::memory_order_acq_rel);
  if (previous == kNone) {
    // The exchange fails if a first time is already stored, so the start of the stream is set once
    // and later rate calculations keep the same origin.
    std::int64_t none = kNone;
    first_.compare_exchange_strong(none, now, std::memory_order_acq_rel);
  } else if (now > previous) {
    // Lock-free maximum: a failed exchange reloads `longest`, and the loop ends once the stored
    // gap is at least as long as this one. The retry also covers read() resetting the value to 0
    // in between.
    const std::int64_t gap = now - previous;
    std::int64_t longest = gap_.load(std::memory_order_relaxed);
    while (gap > longest && !gap_.compare_exchange_weak(longest, gap, std::memory_order_relaxed)) {
    }
  }
  count_.fetch_add(1, std::memory_order_release);
}

// Takes a snapshot of the counters and derives rate, silence and longest gap over the window. It
// changes history_ and resets the gap, so calls must come from one thread and in time order.
StreamMonitor::Reading StreamMonitor::read(SteadyTime t) {
  const std::int64_t now = to_ns(t);
  // The count is loaded before the times, pairing with the release in event(). An event arriving
  // between these loads may already show in `last` but not yet in `events`.
  const std::uint64_t events = count_.load(std::memory_order_acquire);
  const std::int64_t first = first_.load(std::memory_order_acquire);
  const std::int64_t last = last_.load(std::memory_order_acquire);
  // Taking the gap and resetting it to 0 assigns it to this snapshot alone, so it drops out of the
  // window together with the snapshot.
  const std::int64_t gap = gap_.exchange(0, std::memory_order_relaxed);
  history_.push_back({now, events, gap});
  // The base of the rate is the newest reading at least a window old; older ones go.
  const std::int64_t window_start = now - window_ns_;
  // Looks at the second entry, not the first: the front may go only when its successor is also a
  // window old, otherwise no base would remain for the rate.
  while (history_.size() >= 2 && history_[1].t <= window_start)
    history_.pop_front();

  Reading r;
  r.events = events;
  if (events == 0 || first == kNone) return r;
  // An event can arrive after the caller took `t`; the silence is then 0 rather than negative.
  r.since_last_s = last < now ? 1e-9 * static_cast<double>(now - last) : 0.0;
  r.rate_known = first <= window_start;
  // The rate up to the last event: a silence that has just begun is the stall check's to
  // judge, and does not first read as a low rate.
  const Snapshot& base = history_.front();
  // With a base of 100 events at 0 s, and 500 events with the last at 2 s, the rate is 400 / 2 =
  // 200 Hz. Before such a base exists, n events span n - 1 intervals: 5 events over 0.02 s give 4
  // / 0.02 = 200 Hz.
  if (base.t <= window_start) {
    if (last > base.t)
      r.rate_hz =
          static_cast<double>(events - base.events) / (1e-9 * static_cast<double>(last - base.t));
  } else if (last > first) {
    // No reading a window old yet: the events since the first one.
    r.rate_hz = static_cast<double>(events - 1) / (1e-9 * static_cast<double>(last - first));
  }
  std::int64_t longest = 0;
  // The base's own gap was collected before the base was taken, hence outside the measured span,
  // so it is skipped when the base is a window old.
  for (std::size_t k = base.t <= window_start ? 1 : 0; k < history_.size(); ++k)
    longest = std::max(longest, history_[k].gap);
  r.longest_gap_s = 1e-9 * static_cast<double>(longest);
  return r;
}

NodeHealth::NodeHealth(const std::string& node_name, std::string hardware_id, HealthLimits limits)
    : limits_(limits),
      hardware_id_(std::move(hardware_id)),
      imu_(limits.rate_window),
      camera_(limits.rate_window) {
  for (const char* task : kTasks)
    names_.push_back(node_name + ": " + task);
  // Starting from STALE means a task that has not reported yet causes no logged change at the
  // first evaluation.
  levels_.fill(Status::STALE);
}

// Counts a frame as taken or refused. The time of the first frame is kept as well, so that an
// estimator refusing frames from the start still runs into the stall limit.
void NodeHealth::estimator_frame(SteadyTime t, std::size_t features, bool taken) {
  std::lock_guard<zorvex_vio::InheritingMutex> lock(mutex_);
  if (!any_frame_) first_frame_ = t;
  any_frame_ = true;
  last_features_ = features;
  if (taken) {
    any_taken_ = true;
    last_taken_ = t;
    ++frames_taken_;
  } else {
    ++frames_refused_;
  }
}

void NodeHealth::set_estimator_health(const zorvex_vio::EstimatorHealth& health) {
  std::lock_guard<zorvex_vio::InheritingMutex> lock(mutex_);
  estimator_ = health;
  have_estimator_ = true;
}

void NodeHealth::set_odometry(bool publishing, std::string reason) {
  // Publishing again changes nothing: no lock on the IMU path.
  if (publishing && odometry_publishing_.load(std::memory_order_acquire)) return;
  // Reason and flags change under the lock that update() holds while judging, so a status does not
  // pair a new state with an old reason.
  std::lock_guard<zorvex_vio::InheritingMutex> lock(mutex_);
  odometry_reported_ = true;
  if (publishing) {
    odometry_has_published_ = true;
    odometry_reason_.clear();
  } else if (reason != odometry_reason_) {
    odometry_reason_ = std::move(reason);
  }
  odometry_publishing_.store(publishing, std::memory_order_release);
}

Status NodeHealth::named(std::size_t task) const {
  Status status;
  status.name = names_[task];
  status.hardware_id = hardware_id_;
  return status;
}

// The order of the checks matters: no event at all, then a stall, then a low rate. A low rate
// counts only after a full window; until then the stream reads as "receiving". With 200 Hz
// expected and a fraction of 0.8, the warning would start below 160 Hz.
Status NodeHealth::judge_stream(std::size_t task, const StreamMonitor::Reading& r,
                                double expected_hz, std::chrono::nanoseconds stall,
                                const char* what) const {
  Status status = named(task);
  add(status, "rate (Hz)", r.events > 0 ? fixed(r.rate_hz, 1) : "-");
  add(status, "expected rate (Hz)", fixed(expected_hz, 0));
  add(status, "longest gap (s)", fixed(r.longest_gap_s, 3));
  add(status, "since last (s)", r.events > 0 ? fixed(r.since_last_s, 3) : "-");
  add(status, "received", std::to_string(r.events));
  if (r.events == 0) {
    summary(status, Status::STALE, std::string("no ") + what + " yet");
  } else if (r.since_last_s > to_s(stall)) {
    summary(status, Status::ERROR,
            std::string("stalled: no ") + what + " for " + fixed(r.since_last_s, 2) + " s");
  } else if (r.rate_known && r.rate_hz < limits_.low_rate_fraction * expected_hz) {
    summary(status, Status::WARN,
            "rate " + fixed(r.rate_hz, 1) + " Hz, expected " + fixed(expected_hz, 0) + " Hz");
  } else if (r.rate_known) {
    summary(status, Status::OK, fixed(r.rate_hz, 1) + " Hz");
  } else {
    summary(status, Status::OK, "receiving");
  }
  return status;
}

// Reads the shared estimator fields, so the caller must hold mutex_. A lost estimator is reported
// before a frame stall because its reason says more than the elapsed time.
Status NodeHealth::judge_estimator(SteadyTime now) const {
  Status status = named(kEstimatorTask);
  const zorvex_vio::EstimatorHealth& h = estimator_;
  const std::string condition = have_estimator_ ? zorvex_vio::to_string(h.condition) : "-";
  const std::string reason = have_estimator_ ? reason_text(h.reason) : "-";
  // Time without a taken frame: since the last one, or since the first given.
  const double since_taken =
      any_frame_ ? to_s(now - (any_taken_ ? last_taken_ : first_frame_)) : 0.0;
  add(status, "condition", condition);
  add(status, "reason", reason);
  add(status, "features per frame", std::to_string(last_features_));
  add(status, "features used", std::to_string(h.features_used));
  add(status, "frames taken", std::to_string(frames_taken_));
  add(status, "frames refused", std::to_string(frames_refused_));
  add(status, "refused updates", std::to_string(h.refused_updates));
  add(status, "restarts", std::to_string(h.restarts));
  add(status, "since last taken frame (s)", any_taken_ ? fixed(since_taken, 3) : "-");
  add(status, "position sigma (m)", fixed(h.position_sigma, 3));
  if (!any_frame_) {
    summary(status, Status::STALE, "no frame has reached the estimator yet");
  } else if (have_estimator_ && h.condition == zorvex_vio::EstimatorCondition::kLost) {
    summary(status, Status::ERROR, "lost: " + reason);
  } else if (since_taken > to_s(limits_.estimator_frame_stall)) {
    summary(status, Status::ERROR, "no frame taken for " + fixed(since_taken, 2) + " s");
  } else if (!have_estimator_) {
    summary(status, Status::WARN, "no record from the estimator");
  } else if (h.condition == zorvex_vio::EstimatorCondition::kTracking) {
    summary(status, Status::OK, "tracking");
  } else {
    // Degraded, or initializing (at start and after a restart).
    summary(status, Status::WARN, condition + ": " + reason);
  }
  return status;
}

Status NodeHealth::judge_readings() const {
  Status status = named(kReadingsTask);
  add(status, "readings", have_estimator_ ? estimator_.imu_readings.to_string() : "-");
  if (!have_estimator_) {
    summary(status, Status::STALE, "not judged yet");
  } else if (!estimator_.imu_readings.ok()) {
    summary(status, Status::ERROR, reason_text(estimator_.imu_readings));
  } else {
    summary(status, Status::OK, "no fault found at rest");
  }
  return status;
}

// Needs mutex_ held. Not publishing is a warning before the first odometry, a normal phase of
// start-up, but an error once odometry has been published.
Status NodeHealth::judge_odometry() const {
  Status status = named(kOdometryTask);
  const bool publishing = odometry_publishing_.load(std::memory_order_acquire);
  add(status, "publishing", odometry_reported_ ? (publishing ? "yes" : "no") : "-");
  add(status, "reason", publishing ? "" : odometry_reason_);
  if (!odometry_reported_) {
    summary(status, Status::STALE, "not reported yet");
  } else if (publishing) {
    summary(status, Status::OK, "publishing");
  } else if (!odometry_has_published_) {
    summary(status, Status::WARN, "not publishing yet: " + odometry_reason_);
  } else {
    summary(status, Status::ERROR, "stopped: " + odometry_reason_);
  }
  return status;
}

// Evaluates all tasks at `now` and decides whether to publish. The monitors are read outside the
// lock, which then covers just the judging of the shared state, keeping the reporting threads'
// wait short.
NodeHealth::Update NodeHealth::update(SteadyTime now) {
  Update u;
  u.statuses.reserve(kTasks.size());
  u.statuses.push_back(
      judge_stream(kImuTask, imu_.read(now), limits_.imu_rate_hz, limits_.imu_stall, "sample"));
  u.statuses.push_back(judge_stream(kCameraTask, camera_.read(now), limits_.camera_rate_hz,
                                    limits_.camera_stall, "frame group"));
  {
    std::lock_guard<zorvex_vio::InheritingMutex> lock(mutex_);
    u.statuses.push_back(judge_estimator(now));
    u.statuses.push_back(judge_readings());
    u.statuses.push_back(judge_odometry());
  }
  for (std::size_t k = 0; k < u.statuses.size(); ++k) {
    const Status& s = u.statuses[k];
    if (s.level == levels_[k]) continue;
    // The old level is recorded before the next line overwrites it, so a lasting condition is
    // reported once, on its transition.
    u.changes.push_back({kTasks[k], s.name, levels_[k], s.level, s.message});
    levels_[k] = s.level;
  }
  // Once a period on a fixed schedule (the timer is late, never early), and on every change.
  if (!published_ || now >= next_publish_) {
    u.publish = true;
    if (!published_) next_publish_ = now;
    published_ = true;
    // Skips missed periods instead of catching up: with a 1 s period, next due at 10.0 s and now
    // at 12.3 s, it publishes once and moves on to 13.0 s. The period must be positive for the
    // loop to end.
    while (next_publish_ <= now)
      next_publish_ += limits_.publish_period;
  }
  // A publication caused by a change leaves next_publish_ alone, so the regular schedule does not
  // shift.
  if (!u.changes.empty()) u.publish = true;
  return u;
}

std::string level_name(unsigned char level) {
  switch (level) {
    case Status::OK:
      return "OK";
    case Status::WARN:
      return "WARN";
    case Status::ERROR:
      return "ERROR";
    case Status::STALE:
      return "STALE";
    default:
      return "LEVEL " + std::to_string(static_cast<int>(level));
  }
}

// Keeps references to the node and the health object, and the timer calls back into this object,
// so both must outlive it.
DiagnosticsPublisher::DiagnosticsPublisher(rclcpp::Node& node, NodeHealth& health)
    : node_(node), health_(health) {
  publisher_ = node_.create_publisher<diagnostic_msgs::msg::DiagnosticArray>("/diagnostics",
                                                                             rclcpp::QoS(10));
  timer_ = node_.create_wall_timer(kEvaluationPeriod, [this]() { tick(); });
  std::string names;
  for (const std::string& name : health_.status_names())
    names += (names.empty() ? "'" : ", '") + name + "'";
  RCLCPP_INFO(node_.get_logger(), "Health on /diagnostics (hardware id '%s'): %s",
              health_.hardware_id().c_str(), names.c_str());
}

void DiagnosticsPublisher::tick() {
  // Runs on the executor's thread: nothing may escape into it.
  try {
    NodeHealth::Update u = health_.update(std::chrono::steady_clock::now());
    for (const NodeHealth::Change& c : u.changes) {
      const char* task = c.task;
      const std::string level = level_name(c.to);
      if (c.to == NodeHealth::Status::ERROR) {
        RCLCPP_ERROR(node_.get_logger(), "%s %s: %s", task, level.c_str(), c.message.c_str());
      } else if (c.to == NodeHealth::Status::WARN) {
        RCLCPP_WARN(node_.get_logger(), "%s %s: %s", task, level.c_str(), c.message.c_str());
      } else {
        RCLCPP_INFO(node_.get_logger(), "%s %s: %s", task, level.c_str(), c.message.c_str());
      }
    }
    // Changes are logged before this return, and a change also sets `publish`, so leaving here
    // drops no news.
    if (!u.publish) return;
    auto array = std::make_unique<diagnostic_msgs::msg::DiagnosticArray>();
    array->header.stamp = node_.now();
    array->status = std::move(u.statuses);
    publisher_->publish(std::move(array));
  } catch (const std::exception& e) {
    RCLCPP_ERROR_THROTTLE(node_.get_logger(), *node_.get_clock(), 5000, "Health not published: %s",
                          e.what());
  } catch (...) {
    RCLCPP_ERROR_THROTTLE(node_.get_logger(), *node_.get_clock(), 5000,
                          "Health not published: unknown error");
  }
}

}  // namespace zorvex_perception
