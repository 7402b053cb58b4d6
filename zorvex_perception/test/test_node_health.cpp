// The node's health statuses judged from sequences of events on an injected steady clock: the
// level of each status for typical and faulty sequences, how soon a stalled stream shows, when
// the array is due, what the statuses carry, and events arriving from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zorvex_perception/node_health.hpp"

namespace {

using zorvex_perception::HealthLimits;
using zorvex_perception::NodeHealth;
using zorvex_perception::SteadyTime;
using zorvex_vio::EstimatorCondition;
using zorvex_vio::EstimatorHealth;
using zorvex_vio::StatusCode;
using Status = NodeHealth::Status;

// Stands in a case's level table for a status that the case does not judge; the comparison loop
// skips it. The levels beside it are copied into ints so that they fit the same array.
constexpr int kAny = -1;
constexpr int OK = Status::OK;
constexpr int WARN = Status::WARN;
constexpr int ERROR = Status::ERROR;
constexpr int STALE = Status::STALE;
// Positions in the statuses vector of an update. The test of names checks the same order, so a
// status that is added or moved means changing these constants, the level tables and that list
// together.
constexpr std::size_t kImu = 0, kCamera = 1, kEstimator = 2, kReadings = 3, kOdometry = 4;
const double kInf = std::numeric_limits<double>::infinity();

/// Steady time `s` seconds after an arbitrary origin.
SteadyTime at(double s) {
  // Time 0 lies 1000 s after the clock's epoch, so no event coincides with a default time point.
  // Rounding to whole nanoseconds gives 0.1 * 3 and 0.3 the same instant although the doubles
  // differ.
  return SteadyTime(std::chrono::nanoseconds(1000000000000LL + std::llround(s * 1e9)));
}

/// Events at `from`, `from` + 1/hz, ... before `to` (s).
struct Segment {
  // The interval is half open: {0.0, 0.6, 5.0} gives events at 0.0, 0.2 and 0.4 but none at 0.6.
  // Each time is computed from its index, so rounding errors do not add up.
  double from, to, hz;
};

// The cases fill this by position and leave out trailing fields, so the field order matters and
// each default must mean that nothing happens.
struct Timeline {
  std::vector<Segment> imu = {};
  std::vector<Segment> camera = {};
  /// Every frame group is also given to the estimator, which then reports this record; frames
  /// from `refuse_from` on are refused.
  std::optional<EstimatorHealth> estimator = std::nullopt;
  // With infinity, the test `e < refuse_from` holds for each event, so every frame is reported as
  // taken.
  double refuse_from = kInf;
  /// Odometry reports, in order, before everything else.
  std::vector<std::pair<bool, std::string>> odometry = {};
};

/// Plays `timeline` on `health`, updating every 0.1 s from `first_update` up to `end` (s) as the
/// node's timer does; events at an update's time come before it. Returns the updates.
std::vector<std::pair<double, NodeHealth::Update>> play(NodeHealth& health, const Timeline& tl,
                                                        double end, double first_update = 0.0) {
  enum Kind { kImuEvent, kCameraEvent };
  // IMU events are appended before camera events and the sort is stable, so at a shared time such
  // as 0.05 s the IMU sample is delivered before the frame group.
  std::vector<std::pair<double, Kind>> events;
  for (const Segment& s : tl.imu)
    for (int k = 0; s.from + k / s.hz < s.to; ++k)
      events.emplace_back(s.from + k / s.hz, kImuEvent);
  for (const Segment& s : tl.camera)
    for (int k = 0; s.from + k / s.hz < s.to; ++k)
      events.emplace_back(s.from + k / s.hz, kCameraEvent);
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // All reports go in before the first update, so the updates see the state after the last one.
  // Earlier reports still count: false alone is expected to give WARN, but true followed by false
  // gives ERROR.
  for (const auto& [publishing, reason] : tl.odometry)
    health.set_odometry(publishing, reason);

  std::vector<std::pair<double, NodeHealth::Update>> updates;
  // Carries on from one update to the next, so each event is delivered at most once. Events later
  // than the last update are not delivered, which lets a segment run past the moment a case
  // judges.
  std::size_t next = 0;
  for (int k = 0;; ++k) {
    const double t = first_update + 0.1 * k;
    // The small margin keeps the update at `end` itself: 0.1 * 3 is slightly more than 0.3 as a
    // double, and without the margin that last update would be dropped.
    if (t > end + 1e-9) break;
    // The margin here is for an event whose computed time lands a hair above the update's time
    // though both mean the same instant; it still comes before the update.
    for (; next < events.size() && events[next].first <= t + 1e-12; ++next) {
      const double e = events[next].first;
      if (events[next].second == kImuEvent) {
        health.imu_sample(at(e));
      } else {
        health.frame_group(at(e));
        // Without a record the frame groups count for the camera stream alone, and the estimator
        // and IMU readings statuses are expected to stay STALE.
        if (tl.estimator) {
          // The feature count is the same for refused frames, and the record is set after them
          // too. A refusing estimator can therefore still claim to be tracking, and the ERROR has
          // to come from the time since the last taken frame.
          health.estimator_frame(at(e), 57, e < tl.refuse_from);
          health.set_estimator_health(*tl.estimator);
        }
      }
    }
    updates.emplace_back(t, health.update(at(t)));
  }
  return updates;
}

// A default status means ok, so a record made from the condition alone has no reason to report and
// plausible IMU readings.
EstimatorHealth record(EstimatorCondition condition, zorvex_vio::Status reason = {},
                       zorvex_vio::Status readings = {}) {
  EstimatorHealth h;
  h.condition = condition;
  h.reason = std::move(reason);
  h.imu_readings = std::move(readings);
  return h;
}

// Returns null when the key is absent. The pointer refers into `s` and is valid only as long as
// that status is alive and its values are unchanged.
const std::string* value_of(const Status& s, const std::string& key) {
  for (const auto& kv : s.values)
    if (kv.key == key) return &kv.value;
  return nullptr;
}

struct LevelCase {
  const char* name;
  Timeline timeline;
  // Time of the last update in s; the levels and the text are compared with that update and no
  // earlier one.
  double at;
  std::array<int, 5> levels;  ///< IMU stream, camera stream, estimator, IMU readings, odometry
  /// A status whose message must contain `text` (-1: none).
  int text_status = -1;
  const char* text = "";
};

// Both steady streams run at the expected rates and last beyond the latest update of the tests
// that use them (2.9 s), so they do not stall by accident.
const Segment kImuSteady{0.0, 3.0, 200.0};
const Segment kCameraSteady{0.0, 3.0, 20.0};

TEST(NodeHealth, LevelOfEachStatusFollowsTheEvents) {
  const zorvex_vio::Status not_ready =
      zorvex_vio::Status::Error(StatusCode::kNotReady, "waiting for 1.0 s of IMU data");
  const zorvex_vio::Status few_features =
      zorvex_vio::Status::Error(StatusCode::kRefused, "only 3 features used in the last 10 frames");
  const zorvex_vio::Status diverged =
      zorvex_vio::Status::Error(StatusCode::kRefused, "velocity 41 m/s");
  // Goes into the record's readings, not its reason, so it must turn the IMU readings status to
  // ERROR while the estimator status stays at the WARN of its own condition.
  const zorvex_vio::Status in_g = zorvex_vio::Status::Error(
      StatusCode::kInvalidInput, "accelerometer reads 1.0 m/s^2 at rest: is it in g?");
  const EstimatorHealth tracking = record(EstimatorCondition::kTracking);

  // Timing decides several cases. A stream ending at 1.5 s has its last IMU sample at 1.495 s, so
  // at 1.8 s it has been silent for 0.305 s. After the stall from 1.0 to 1.5 s, the second before
  // 2.2 s has samples in its last 0.7 s alone and gives WARN, while the second before 2.6 s is
  // full again. With refusals from 0.5 s on, the last taken frame is at 0.45 s, which is 1.55 s
  // before the update at 2.0 s.
  const std::vector<LevelCase> cases = {
      {"nothing yet", {}, 0.5, {STALE, STALE, STALE, STALE, STALE}, kImu, "no sample yet"},
      {"steady streams", {{kImuSteady}, {kCameraSteady}}, 2.0, {OK, OK, STALE, STALE, STALE}},
      {"streams just started (rate not judged yet)",
       {{{0.0, 0.6, 100.0}}, {{0.0, 0.6, 5.0}}},
       0.5,
       {OK, OK, kAny, kAny, kAny},
       kImu,
       "receiving"},
      {"IMU stalls while frames go on",
       {{{0.0, 1.5, 200.0}}, {kCameraSteady}},
       1.8,
       {ERROR, OK, kAny, kAny, kAny},
       kImu,
       "stalled: no sample for"},
      {"IMU gap shorter than the stall bound",
       {{{0.0, 1.5, 200.0}, {1.6, 3.0, 200.0}}, {kCameraSteady}},
       1.6,
       {OK, OK, kAny, kAny, kAny}},
      {"IMU at half its rate",
       {{{0.0, 3.0, 100.0}}, {kCameraSteady}},
       2.0,
       {WARN, OK, kAny, kAny, kAny},
       kImu,
       "rate 100.0 Hz, expected 200 Hz"},
      {"IMU back after a stall, fewer samples in the last second",
       {{{0.0, 1.0, 200.0}, {1.5, 3.0, 200.0}}, {kCameraSteady}},
       2.2,
       {WARN, OK, kAny, kAny, kAny}},
      {"IMU a whole second after the stall",
       {{{0.0, 1.0, 200.0}, {1.5, 3.0, 200.0}}, {kCameraSteady}},
       2.6,
       {OK, OK, kAny, kAny, kAny}},
      {"camera stalls while the IMU goes on",
       {{kImuSteady}, {{0.0, 1.5, 20.0}}},
       1.9,
       {OK, ERROR, kAny, kAny, kAny},
       kCamera,
       "stalled: no frame group for"},
      {"camera at half its rate",
       {{kImuSteady}, {{0.0, 3.0, 10.0}}},
       2.0,
       {OK, WARN, kAny, kAny, kAny},
       kCamera,
       "expected 20 Hz"},
      {"estimator tracking",
       {{kImuSteady}, {kCameraSteady}, tracking},
       2.0,
       {OK, OK, OK, OK, STALE}},
      {"estimator initializing",
       {{kImuSteady}, {kCameraSteady}, record(EstimatorCondition::kInitializing, not_ready)},
       2.0,
       {OK, OK, WARN, OK, kAny},
       kEstimator,
       "initializing: waiting for 1.0 s of IMU data"},
      {"estimator degraded",
       {{kImuSteady}, {kCameraSteady}, record(EstimatorCondition::kDegraded, few_features)},
       2.0,
       {OK, OK, WARN, OK, kAny},
       kEstimator,
       "degraded: only 3 features"},
      {"estimator lost",
       {{kImuSteady}, {kCameraSteady}, record(EstimatorCondition::kLost, diverged)},
       2.0,
       {OK, OK, ERROR, OK, kAny},
       kEstimator,
       "lost: velocity 41 m/s"},
      {"estimator refuses every frame for over a second",
       {{kImuSteady}, {kCameraSteady}, tracking, 0.5},
       2.0,
       {OK, OK, ERROR, OK, kAny},
       kEstimator,
       "no frame taken for 1.5"},
      {"frames stop reaching the estimator",
       {{kImuSteady}, {{0.0, 1.0, 20.0}}, tracking},
       2.5,
       {OK, ERROR, ERROR, OK, kAny}},
      {"IMU readings implausible at rest",
       {{kImuSteady}, {kCameraSteady}, record(EstimatorCondition::kInitializing, not_ready, in_g)},
       2.0,
       {OK, OK, WARN, ERROR, kAny},
       kReadings,
       "accelerometer reads 1.0 m/s^2 at rest: is it in g?"},
      {"odometry publishing", {{}, {}, {}, kInf, {{true, ""}}}, 0.5, {kAny, kAny, kAny, kAny, OK}},
      {"odometry not started yet",
       {{}, {}, {}, kInf, {{false, "estimator initializing"}}},
       0.5,
       {kAny, kAny, kAny, kAny, WARN},
       kOdometry,
       "not publishing yet: estimator initializing"},
      {"odometry stopped after publishing",
       {{}, {}, {}, kInf, {{true, ""}, {false, "estimator lost"}}},
       0.5,
       {kAny, kAny, kAny, kAny, ERROR},
       kOdometry,
       "stopped: estimator lost"},
      {"odometry publishing again",
       {{}, {}, {}, kInf, {{true, ""}, {false, "estimator lost"}, {true, ""}}},
       0.5,
       {kAny, kAny, kAny, kAny, OK}},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, because health remembers earlier events, such as odometry having
    // once been published.
    NodeHealth health("node", "unit-1");
    const auto updates = play(health, c.timeline, c.at);
    ASSERT_FALSE(updates.empty());
    const std::vector<Status>& statuses = updates.back().second.statuses;
    // Guards the indexing below: a missing status ends the test here instead of reading past the
    // vector.
    ASSERT_EQ(statuses.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
      if (c.levels[k] == kAny) continue;
      EXPECT_EQ(static_cast<int>(statuses[k].level), c.levels[k])
          << statuses[k].name << ": " << statuses[k].message;
    }
    if (c.text_status >= 0) {
      EXPECT_NE(statuses[c.text_status].message.find(c.text), std::string::npos)
          << statuses[c.text_status].message;
    }
  }
}

TEST(NodeHealth, StalledStreamIsReportedWithinHalfASecond) {
  // Each stream stops at 1.5 s (shifted by `offset` against the 10 Hz updates) while the other
  // goes on; the first update that reports the stall comes after the stall bound and within
  // 0.5 s of the last event.
  struct Case {
    std::size_t status;
    double offset;
  };
  const HealthLimits limits;
  // The offsets move the last event to different places between two updates 0.1 s apart, which
  // changes how long the stall waits to be noticed. Camera offsets stay below that stream's 0.05 s
  // period.
  for (const Case c : {Case{kImu, 0.0}, Case{kImu, 0.013}, Case{kImu, 0.071}, Case{kImu, 0.099},
                       Case{kCamera, 0.0}, Case{kCamera, 0.037}, Case{kCamera, 0.049}}) {
    SCOPED_TRACE(std::string(NodeHealth::kTasks[c.status]) + " offset " + std::to_string(c.offset));
    const bool imu = c.status == kImu;
    // Start and end shift together, so the stream has the same number of events for each offset:
    // 300 IMU samples or 30 frame groups.
    const Segment stopping{c.offset, 1.5 + c.offset, imu ? 200.0 : 20.0};
    Timeline tl;
    tl.imu = {imu ? stopping : kImuSteady};
    tl.camera = {imu ? kCameraSteady : stopping};
    NodeHealth health("node", "unit-1");
    const auto updates = play(health, tl, 2.9);
    // Repeats the condition by which play() generates events, so the result is the index of the
    // last one delivered: 299 for the IMU, which at offset 0 is 1.495 s, and 29 for the camera,
    // 1.45 s. The two conditions must change together.
    int last = 0;
    while (stopping.from + (last + 1) / stopping.hz < stopping.to)
      ++last;
    const double last_event = stopping.from + last / stopping.hz;
    const std::chrono::nanoseconds bound = imu ? limits.imu_stall : limits.camera_stall;
    // Counted over all updates up to 2.9 s. The stall lasts until then, yet it may appear as a
    // change once, at the transition, and not again at each later update.
    int reports = 0;
    for (const auto& [t, u] : updates) {
      for (const NodeHealth::Change& change : u.changes) {
        // Passes over the first change from STALE to OK and any change of the other statuses.
        if (change.name != health.status_names()[c.status] || change.to != Status::ERROR) continue;
        ++reports;
        EXPECT_TRUE(u.publish);
        EXPECT_EQ(change.from, Status::OK);
        // Strictly above the bound, so a report that comes too early fails as well. As updates are
        // 0.1 s apart, the 0.5 s limit needs a stall bound with at least about that much room
        // below it.
        EXPECT_GT(t - last_event, std::chrono::duration<double>(bound).count());
        EXPECT_LE(t - last_event, 0.5);
      }
    }
    EXPECT_EQ(reports, 1);
    // The other stream never left OK.
    EXPECT_EQ(updates.back().second.statuses[imu ? kCamera : kImu].level, Status::OK);
  }
}

TEST(NodeHealth, PublishesOnceASecondAndAtOnceOnAChangeOfLevel) {
  Timeline tl;
  // The last sample is at 1.995 s. With updates shifted by 0.03 s, the one at 2.13 s sees 0.135 s
  // of silence and still says OK; the one at 2.23 s sees 0.235 s and reports the stall.
  tl.imu = {{0.0, 2.0, 200.0}};  // stalls at 2 s: ERROR at the update at 2.2 s
  tl.camera = {{0.0, 4.0, 20.0}};
  NodeHealth health("node", "unit-1");
  // Updates at 0.03, 0.13, ...: the schedule follows the first one.
  const auto updates = play(health, tl, 3.1, 0.03);
  std::vector<long> published_ms;
  std::vector<std::string> changes;
  for (const auto& [t, u] : updates) {
    // Rounding to whole milliseconds removes the floating-point error of 0.03 + 0.1 * k, so the
    // times can be compared exactly.
    if (u.publish) published_ms.push_back(std::lround(t * 1000));
    for (const NodeHealth::Change& c : u.changes)
      changes.push_back(std::to_string(std::lround(t * 1000)) + " " + c.task + " " +
                        zorvex_perception::level_name(c.from) + " -> " +
                        zorvex_perception::level_name(c.to));
  }
  // The extra array at 2230 does not move the schedule: the next one is due at 3030, a second
  // after 2030, not at 3230.
  EXPECT_EQ(published_ms, (std::vector<long>{30, 1030, 2030, 2230, 3030}));
  // The list is complete. A WARN for the sinking rate at 2.13 s would show up as an extra entry,
  // and so would a change of the statuses that get no events here and stay STALE.
  EXPECT_EQ(changes,
            (std::vector<std::string>{"30 IMU stream STALE -> OK", "30 camera stream STALE -> OK",
                                      "2230 IMU stream OK -> ERROR"}));
}

TEST(NodeHealth, StatusesCarryNamesHardwareIdAndFigures) {
  // The figures differ from those play() reports itself: 38 features used against 57 per frame,
  // and 3 refused updates against 0 refused frames. A mix-up of two sources therefore shows in the
  // table below.
  EstimatorHealth h = record(EstimatorCondition::kTracking);
  h.features_used = 38;
  h.refused_updates = 3;
  h.restarts = 1;
  h.position_sigma = 0.25;
  Timeline tl;
  tl.imu = {kImuSteady};
  tl.camera = {kCameraSteady};
  tl.estimator = h;
  tl.odometry = {{true, ""}};
  NodeHealth health("zorvex_perception_node", "18443010ZSIM000001");
  // Copied by value, since the updates returned by play() are a temporary that is gone at the end
  // of this statement; a reference into them would dangle.
  const std::vector<Status> statuses = play(health, tl, 2.0).back().second.statuses;
  ASSERT_EQ(statuses.size(), 5u);
  const std::vector<std::string> names = {
      "zorvex_perception_node: IMU stream", "zorvex_perception_node: camera stream",
      "zorvex_perception_node: estimator", "zorvex_perception_node: IMU readings",
      "zorvex_perception_node: odometry"};
  EXPECT_EQ(health.status_names(), names);
  for (std::size_t k = 0; k < statuses.size(); ++k) {
    EXPECT_EQ(statuses[k].name, names[k]);
    EXPECT_EQ(statuses[k].hardware_id, "18443010ZSIM000001");
    EXPECT_EQ(statuses[k].level, Status::OK) << statuses[k].name << ": " << statuses[k].message;
  }
  // Values are compared as text, so the number format counts too. The totals include both ends:
  // 2.0 s at 200 Hz is 400 intervals and 401 samples, and at 20 Hz it is 41 frames, because the
  // event at 2.0 s comes before the update at 2.0 s.
  struct Expected {
    std::size_t status;
    const char* key;
    const char* value;
  };
  // 2 s of samples every 5 ms (frames every 50 ms), the last at the update.
  for (const Expected& e :
       std::vector<Expected>{{kImu, "rate (Hz)", "200.0"},
                             {kImu, "expected rate (Hz)", "200"},
                             {kImu, "longest gap (s)", "0.005"},
                             {kImu, "since last (s)", "0.000"},
                             {kImu, "received", "401"},
                             {kCamera, "rate (Hz)", "20.0"},
                             {kCamera, "longest gap (s)", "0.050"},
                             {kEstimator, "condition", "tracking"},
                             {kEstimator, "reason", "ok"},
                             {kEstimator, "features per frame", "57"},
                             {kEstimator, "features used", "38"},
                             {kEstimator, "frames taken", "41"},
                             {kEstimator, "frames refused", "0"},
                             {kEstimator, "refused updates", "3"},
                             {kEstimator, "restarts", "1"},
                             {kEstimator, "since last taken frame (s)", "0.000"},
                             {kEstimator, "position sigma (m)", "0.250"},
                             {kReadings, "readings", "ok"},
                             {kOdometry, "publishing", "yes"}}) {
    const std::string* value = value_of(statuses[e.status], e.key);
    // Stops the test before a missing key leads to a null dereference in the next check.
    ASSERT_NE(value, nullptr) << statuses[e.status].name << " has no '" << e.key << "'";
    EXPECT_EQ(*value, e.value) << statuses[e.status].name << " '" << e.key << "'";
  }
}

TEST(NodeHealth, EventsFromSeveralThreadsAreAllCounted) {
  // The IMU and camera threads report while the timer's thread updates (the thread sanitizer
  // build checks the rest).
  NodeHealth health("node", "unit-1");
  // Both streams cover the same 100 s of injected time: 20000 samples 0.005 s apart and 2000
  // groups 0.05 s apart.
  constexpr int kSamples = 20000, kGroups = 2000;
  std::atomic<bool> done{false};
  std::thread imu([&] {
    for (int k = 0; k < kSamples; ++k) {
      health.imu_sample(at(k * 0.005));
      // Switches between publishing (k = 0, 200, ...) and not publishing (k = 100, 300, ...) with
      // a new reason string each time, so the timer's updates compete with writes of a string as
      // well as of counters.
      if (k % 100 == 0) health.set_odometry(k % 200 == 0, "reason " + std::to_string(k));
    }
  });
  std::thread camera([&] {
    for (int k = 0; k < kGroups; ++k) {
      health.frame_group(at(k * 0.05));
      health.estimator_frame(at(k * 0.05), 10, true);
      health.set_estimator_health(record(EstimatorCondition::kTracking));
    }
  });
  // The times passed here advance with the loop and not with the other threads' events, so an
  // update may be earlier or later than the events around it. Levels would depend on scheduling;
  // that is why the totals alone are checked.
  std::thread timer([&] {
    for (int k = 0; !done.load(); ++k)
      (void)health.update(at(k * 0.1));
  });
  // The producers are joined before the flag is set, so the timer thread may keep updating for as
  // long as they report. It is joined before the last update, which then sees each event and runs
  // without competition.
  imu.join();
  camera.join();
  done = true;
  timer.join();
  const NodeHealth::Update u = health.update(at(kSamples * 0.005));
  // The totals must cover the whole run and not a recent window, and an update in between must not
  // reset them; one lost increment makes the comparison fail.
  EXPECT_EQ(*value_of(u.statuses[kImu], "received"), std::to_string(kSamples));
  EXPECT_EQ(*value_of(u.statuses[kCamera], "received"), std::to_string(kGroups));
  EXPECT_EQ(*value_of(u.statuses[kEstimator], "frames taken"), std::to_string(kGroups));
}

}  // namespace
