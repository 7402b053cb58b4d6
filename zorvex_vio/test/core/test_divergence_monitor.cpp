// The divergence decision: each row is a short history of filter steps and the condition the
// last one must leave, with a word of the reason.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorvex_vio/core/divergence_monitor.hpp"

namespace zorvex_vio {
namespace {

/// A healthy step at `time`: walking speed, most tracks used.
FilterStepSummary healthy(double time) {
  // Fields not set here keep their defaults, so a row's edit states just what differs from a
  // healthy step.
  FilterStepSummary step;
  step.time = time;
  step.velocity = Eigen::Vector3d(1.0, 0.2, 0.0);
  step.update_candidates = 60;
  step.updates_used = 58;
  return step;
}

struct Row {
  const char* name;
  /// Steps at 20 Hz from t = 0; `change` edits step k of `count`.
  int count;
  // Called with k from 0 after the step has been filled by healthy(), so it overrides single
  // fields.
  std::function<void(int k, FilterStepSummary&)> change;
  EstimatorCondition expected;
  const char* reason;  ///< a word of the reason ("" while tracking)
};

TEST(DivergenceMonitor, JudgesEachHistory) {
  // Applies an edit from step `first` to the end of the row: with 10 steps, from(9) touches the
  // last one and from(8) the last two. The edit is captured by value because the returned function
  // outlives this call.
  const auto from = [](int first, std::function<void(FilterStepSummary&)> edit) {
    return [first, edit](int k, FilterStepSummary& s) {
      if (k >= first) edit(s);
    };
  };
  const std::vector<Row> rows = {
      {"healthy walk", 40, [](int, FilterStepSummary&) {}, EstimatorCondition::kTracking, ""},
      {"state not finite", 10, from(9, [](FilterStepSummary& s) { s.finite = false; }),
       EstimatorCondition::kLost, "no longer finite"},
      {"velocity not finite", 10,
       from(9, [](FilterStepSummary& s) { s.velocity.x() = std::nan(""); }),
       EstimatorCondition::kLost, "no longer finite"},
      {"speed beyond any platform", 10,
       from(9, [](FilterStepSummary& s) { s.velocity = Eigen::Vector3d(16.0, 0.0, 0.0); }),
       EstimatorCondition::kLost, "speed"},
      // 1.0 -> 4.5 m/s in 50 ms: 70 m/s^2; the speed itself is plausible.
      {"acceleration beyond any platform", 10,
       from(9, [](FilterStepSummary& s) { s.velocity = Eigen::Vector3d(4.5, 0.2, 0.0); }),
       EstimatorCondition::kLost, "velocity changed"},
      {"a correction of 0.5 m/s is no divergence", 10,
       from(9, [](FilterStepSummary& s) { s.velocity = Eigen::Vector3d(1.5, 0.2, 0.0); }),
       EstimatorCondition::kTracking, ""},
      {"two frames of rejected tracks degrade", 10,
       from(8, [](FilterStepSummary& s) { s.updates_used = 5; }), EstimatorCondition::kDegraded,
       "rejected most tracks in 2"},
      {"ten frames of rejected tracks lose it", 20,
       from(10, [](FilterStepSummary& s) { s.updates_used = 5; }), EstimatorCondition::kLost,
       "rejected most tracks in 10"},
      {"frames with few tracks are not judged by the gate", 20,
       from(5,
            [](FilterStepSummary& s) {
              // Only one track in four is used, for 15 steps, longer than the ten that lose the
              // filter in the row above; tracking is still expected because there are so few
              // candidates.
              s.update_candidates = 4;
              s.updates_used = 1;
            }),
       EstimatorCondition::kTracking, ""},
      {"a refused update degrades", 10, from(9, [](FilterStepSummary& s) { s.refused = true; }),
       EstimatorCondition::kDegraded, "refused"},
      {"five refused in a row lose it", 10, from(5, [](FilterStepSummary& s) { s.refused = true; }),
       EstimatorCondition::kLost, "refused an update in 5"},
      {"no tracks for 0.6 s degrade", 20,
       from(8,
            [](FilterStepSummary& s) {
              // Step 7 at 0.40 s is the last with tracks and step 19 ends the row at 1.00 s, which
              // gives the 0.6 s.
              s.updates_used = 0;
              s.update_candidates = 0;
            }),
       EstimatorCondition::kDegraded, "position uncertainty grows"},
      {"no constraint for more than 3 s loses it", 75,
       from(10,
            [](FilterStepSummary& s) {
              // The last tracks are used at 0.50 s and the row could run to 3.75 s, so the 3 s
              // bound is passed before its end.
              s.updates_used = 0;
              s.update_candidates = 0;
            }),
       EstimatorCondition::kLost, "no frame constrained"},
      {"zero-velocity updates constrain it", 75,
       from(10,
            [](FilterStepSummary& s) {
              s.updates_used = 0;
              s.update_candidates = 0;
              // Same blind span as the row above; this flag has to count as a constraint. The stop
              // from about 1.02 m/s within 50 ms is some 20 m/s^2 and must not be taken for
              // divergence.
              s.zero_velocity = true;
              s.velocity.setZero();
            }),
       EstimatorCondition::kTracking, ""},
      {"a short IMU gap degrades", 10, from(9, [](FilterStepSummary& s) { s.imu_gap = 0.2; }),
       EstimatorCondition::kDegraded, "gap of 0.2"},
  };
  for (const Row& row : rows) {
    // A new monitor for each row, since runs of rejected or refused steps are counted across
    // calls.
    DivergenceMonitor monitor;
    // The clock starts one 50 ms period before the first step at 0.05 s.
    monitor.restart(0.0);
    EstimatorCondition condition = EstimatorCondition::kTracking;
    Status reason;
    for (int k = 0; k < row.count; ++k) {
      FilterStepSummary step = healthy(0.05 * (k + 1));
      row.change(k, step);
      condition = monitor.judge(step, reason);
      // Stops at the first loss so that the reason checked below belongs to that step. With
      // rejections from step 10 on, the tenth falls on step 19, the last of its row.
      if (condition == EstimatorCondition::kLost) break;
    }
    EXPECT_EQ(condition, row.expected) << row.name << ": " << reason.to_string();
    EXPECT_NE(reason.detail().find(row.reason), std::string::npos)
        << row.name << ": " << reason.to_string();
  }
}

// judge_gap takes the time of the coming step and the IMU gap before it, and its Status tells
// whether the filter may carry on. The one step judged at 10.05 is the last constraint, and the
// gap calls do not move it.
TEST(DivergenceMonitor, GapsBeforeAStep) {
  DivergenceMonitor monitor;
  monitor.restart(10.0);
  Status reason;
  ASSERT_EQ(monitor.judge(healthy(10.05), reason), EstimatorCondition::kTracking);
  EXPECT_TRUE(monitor.judge_gap(10.1, 0.3));    // bridged
  EXPECT_TRUE(monitor.judge_gap(12.0, 0.005));  // a camera stall of 2 s is carried
  // At 12.1 only 2.05 s have passed since the last constraint, under the 3 s bound, so the IMU gap
  // alone must be the cause.
  const Status stalled_imu = monitor.judge_gap(12.1, 2.0);
  EXPECT_NE(stalled_imu.detail().find("IMU stream stalled for 2"), std::string::npos)
      << stalled_imu.to_string();
  // Here the IMU gap is harmless and the time without a constraint decides: 13.1 - 10.05 = 3.05 s.
  const Status blind = monitor.judge_gap(13.1, 0.005);
  EXPECT_NE(blind.detail().find("no frame constrained the filter for 3.05"), std::string::npos)
      << blind.to_string();
}

// The options are reset to their defaults, which must validate, before each new fault, so that a
// refusal can come from the one changed value alone.
TEST(DivergenceMonitor, OptionsNameWhatIsWrong) {
  DivergenceMonitorOptions options;
  EXPECT_TRUE(options.validate());
  options.max_speed = -1.0;
  EXPECT_NE(options.validate().detail().find("max_speed"), std::string::npos);
  options = DivergenceMonitorOptions();
  // Positive, hence plausible by itself; it is refused for its order relative to another option.
  options.imu_gap_lost_seconds = 0.01;  // below its degraded bound
  EXPECT_EQ(options.validate().code(), StatusCode::kInvalidInput);
  options = DivergenceMonitorOptions();
  options.min_used_fraction = 1.5;
  EXPECT_NE(options.validate().detail().find("min_used_fraction"), std::string::npos);
}

}  // namespace
}  // namespace zorvex_vio
