#ifndef ZORVEX_PERCEPTION_NODE_HEALTH_HPP
#define ZORVEX_PERCEPTION_NODE_HEALTH_HPP

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "diagnostic_msgs/msg/diagnostic_array.hpp"
#include "diagnostic_msgs/msg/diagnostic_status.hpp"
#include "rclcpp/rclcpp.hpp"
#include "zorvex_vio/base/inheriting_mutex.hpp"
#include "zorvex_vio/core/estimator_health.hpp"

namespace zorvex_perception {

using SteadyTime = std::chrono::steady_clock::time_point;

/// The bounds the node's health is judged by (see the README's "Health" section).
struct HealthLimits {
  double imu_rate_hz = 200.0;    ///< the rate the device graph asks of each IMU sensor
  double camera_rate_hz = 20.0;  ///< the graph's frame rate
  /// No IMU sample (frame group) for longer than this is a stalled stream: ERROR. With the
  /// evaluation every 100 ms a stall shows within 0.25 s (0.4 s).
  std::chrono::nanoseconds imu_stall = std::chrono::milliseconds(150);
  std::chrono::nanoseconds camera_stall = std::chrono::milliseconds(300);
  /// A stream whose rate over the last `rate_window` is below this share of its expected rate
  /// is WARN (judged once the stream has run for a whole window).
  double low_rate_fraction = 0.8;
  std::chrono::nanoseconds rate_window = std::chrono::seconds(1);
  /// The estimator took no frame for longer than this (frames refused, or none given): ERROR.
  std::chrono::nanoseconds estimator_frame_stall = std::chrono::seconds(1);
  /// The array goes out this often, and at once when a status changes its level.
  std::chrono::nanoseconds publish_period = std::chrono::seconds(1);
};

/// Rate, gaps and silence of one stream of events, on the steady clock. `event` is lock-free
/// (a few atomic operations) and may be called from any thread; `read` from one thread at a
/// time, at the evaluation's cadence: it keeps a short history of its own readings, from which
/// the rate over the last window is taken.
class StreamMonitor {
 public:
  explicit StreamMonitor(std::chrono::nanoseconds window) : window_ns_(window.count()) {}

  void event(SteadyTime t);

  struct Reading {
    std::uint64_t events = 0;  ///< since construction
    bool rate_known = false;   ///< the stream has run for a whole window
    /// Over the last window up to the last event (before a whole window: since the first).
    double rate_hz = 0.0;
    double longest_gap_s = 0.0;  ///< longest interval between consecutive events in the window
    double since_last_s = 0.0;   ///< from the last event to the reading (0 without events)
  };
  Reading read(SteadyTime now);

 private:
  static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
  struct Snapshot {
    std::int64_t t;        ///< when read (ns)
    std::uint64_t events;  ///< count then
    std::int64_t gap;      ///< longest gap that ended since the previous reading (ns)
  };

  const std::int64_t window_ns_;
  std::atomic<std::int64_t> first_{kNone};
  std::atomic<std::int64_t> last_{kNone};
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::int64_t> gap_{0};
  std::deque<Snapshot> history_;  ///< reading thread only
};

/// The node's health as diagnostic statuses, one per concern (`kTasks`), each named
/// "<node name>: <task>" and carrying the device's id as hardware id.
///
/// Told about, from the threads where things happen: every IMU sample and every frame group
/// (their arrival on the steady clock), every frame given to the estimator and the estimator's
/// health record after it (camera thread), and the odometry's state (odometry code, any
/// thread). `update`, on one thread at a time (the node's timer), judges them at a given steady
/// time; nothing here reads a clock, so tests inject time. Level rules:
///
/// - "IMU stream" / "camera stream": STALE before the first sample (group); ERROR when none
///   came for longer than the stall bound; WARN when the rate over the last second is below
///   `low_rate_fraction` of the expected one; OK otherwise.
/// - "estimator": STALE before any frame reached it; ERROR when lost, or when it has taken no
///   frame for longer than `estimator_frame_stall`; WARN while degraded or initializing; OK
///   while tracking.
/// - "IMU readings": STALE before the estimator's first record; ERROR with the estimator's
///   finding when it judged the readings at rest implausible; OK otherwise.
/// - "odometry": STALE until the odometry reports; OK while publishing; WARN while it has not
///   published yet (starting); ERROR when it stopped after having published.
class NodeHealth {
 public:
  using Status = diagnostic_msgs::msg::DiagnosticStatus;

  /// The task names, in the order of the statuses.
  static constexpr std::array<const char*, 5> kTasks = {"IMU stream", "camera stream", "estimator",
                                                        "IMU readings", "odometry"};

  NodeHealth(const std::string& node_name, std::string hardware_id, HealthLimits limits = {});

  NodeHealth(const NodeHealth&) = delete;
  NodeHealth& operator=(const NodeHealth&) = delete;

  /// "<node name>: <task>" of each status, in order.
  const std::vector<std::string>& status_names() const { return names_; }
  const std::string& hardware_id() const { return hardware_id_; }

  /// One IMU sample arrived (lock-free).
  void imu_sample(SteadyTime arrival) { imu_.event(arrival); }
  /// One frame group arrived (lock-free).
  void frame_group(SteadyTime arrival) { camera_.event(arrival); }
  /// One frame was given to the estimator with `features` points; `taken`: it did not refuse it.
  void estimator_frame(SteadyTime t, std::size_t features, bool taken);
  /// The estimator's record (`VioManager::health()`), as it stands after a frame.
  void set_estimator_health(const zorvex_vio::EstimatorHealth& health);
  /// The odometry's state: publishing, or stopped with the reason (shown in the status). Cheap
  /// when nothing changes (publishing again takes no lock), so it may be called per sample.
  void set_odometry(bool publishing, std::string reason);

  /// A status whose level differs from the one the previous update gave.
  struct Change {
    const char* task = "";  ///< one of `kTasks`
    std::string name;
    unsigned char from = Status::STALE;
    unsigned char to = Status::STALE;
    std::string message;
  };
  struct Update {
    std::vector<Status> statuses;  ///< all of them, in the order of `kTasks`
    std::vector<Change> changes;   ///< levels that changed since the previous update
    bool publish = false;          ///< the first update, a period since the last, or a change
  };
  /// Judges every status at `now`.
  Update update(SteadyTime now);

 private:
  Status judge_stream(std::size_t task, const StreamMonitor::Reading& r, double expected_hz,
                      std::chrono::nanoseconds stall, const char* what) const;
  Status judge_estimator(SteadyTime now) const;
  Status judge_readings() const;
  Status judge_odometry() const;
  Status named(std::size_t task) const;

  const HealthLimits limits_;
  const std::string hardware_id_;
  std::vector<std::string> names_;
  StreamMonitor imu_;
  StreamMonitor camera_;

  /// Guards everything below (the camera thread, the odometry code and the timer take it). It
  /// inherits priority: the odometry runs on the real-time IMU thread.
  mutable zorvex_vio::InheritingMutex mutex_;
  bool any_frame_ = false;
  SteadyTime first_frame_{};
  bool any_taken_ = false;
  SteadyTime last_taken_{};
  std::uint64_t frames_taken_ = 0;
  std::uint64_t frames_refused_ = 0;
  std::size_t last_features_ = 0;
  bool have_estimator_ = false;
  zorvex_vio::EstimatorHealth estimator_;
  bool odometry_reported_ = false;
  bool odometry_has_published_ = false;
  std::string odometry_reason_;
  std::atomic<bool> odometry_publishing_{false};

  /// Update thread only.
  std::array<unsigned char, kTasks.size()> levels_{};
  bool published_ = false;
  SteadyTime next_publish_{};
};

/// Level word of a status: "OK", "WARN", "ERROR", "STALE" (or "LEVEL <n>").
std::string level_name(unsigned char level);

/// Publishes a node's health on "/diagnostics" (absolute, diagnostic_msgs/DiagnosticArray)
/// from a 10 Hz wall timer of the node: the array goes out once a second and at once when a
/// level changes; each change of level is logged once (WARN and ERROR at their own severity,
/// OK and STALE at INFO). Logs the statuses and the topic once at construction.
class DiagnosticsPublisher {
 public:
  DiagnosticsPublisher(rclcpp::Node& node, NodeHealth& health);

  DiagnosticsPublisher(const DiagnosticsPublisher&) = delete;
  DiagnosticsPublisher& operator=(const DiagnosticsPublisher&) = delete;

 private:
  void tick();

  rclcpp::Node& node_;
  NodeHealth& health_;
  rclcpp::Publisher<diagnostic_msgs::msg::DiagnosticArray>::SharedPtr publisher_;
  rclcpp::TimerBase::SharedPtr timer_;
};

}  // namespace zorvex_perception

#endif  // ZORVEX_PERCEPTION_NODE_HEALTH_HPP
