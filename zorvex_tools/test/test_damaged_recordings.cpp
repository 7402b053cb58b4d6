// The node on damaged recordings and stalled streams: one simulated recording (a standstill,
// then a walk), damaged copies of it played through the simulated camera as a real one would
// deliver them. Each row says which health status must reach which level within what time of
// the damage, and what the odometry does after it: recovers within a bound to an error bound
// over the rest, or never starts.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "rclcpp/rclcpp.hpp"
#include "under_asan.hpp"
#include "zorvex_dai_sim/asl_recording.hpp"
#include "zorvex_tools/simulated_node_run.hpp"
#include "zorvex_tools/trajectory_evaluation.hpp"

namespace {

namespace fs = std::filesystem;
using zorvex_tools::DiagnosticChange;
using zorvex_tools::SimulatedRunResult;

/// The recording: 3.5 s standing, then walking; damage at 6 s, after the start.
constexpr double kDuration = 13.0;
constexpr double kDamageAt = 6.0;
constexpr double kStallSeconds = 2.0;
constexpr std::int64_t kNsPerSecond = 1000000000;
/// Readings at rest are judged once the estimator's first window (2 s of frames after the
/// node's 2 s of IMU warm-up) lies in the standstill.
constexpr double kReadingsJudgedBy = 5.5;

/// A copy of the recording made of hard links: every file to be damaged is written anew
/// (unlinked first), so the original stays as it was.
void link_copy(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else {
      fs::create_hard_link(entry.path(), target);
    }
  }
}

/// Rewrites the IMU readings: `edit` gets the time since the first reading (s) and the row's
/// six values (gyro rad/s, accel m/s^2), and returns false to drop the row.
void edit_imu(const fs::path& recording,
              const std::function<bool(double, std::vector<double>&)>& edit) {
  const fs::path file = recording / "mav0/imu0/data.csv";
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  in.close();
  fs::remove(file);
  std::ofstream out(file);
  std::int64_t first = -1;
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '#') {
      out << line << '\n';
      continue;
    }
    std::istringstream row(line);
    std::int64_t stamp = 0;
    char comma = 0;
    std::vector<double> values(6);
    row >> stamp;
    for (double& v : values)
      row >> comma >> v;
    if (first < 0) first = stamp;
    if (!edit(static_cast<double>(stamp - first) / kNsPerSecond, values)) continue;
    char text[256];
    std::snprintf(text, sizeof text, "%lld,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g",
                  static_cast<long long>(stamp), values[0], values[1], values[2], values[3],
                  values[4], values[5]);
    out << text << '\n';
  }
}

/// Damage: every reading of one sensor in another unit, the three values from `first` (0:
/// gyroscope, 3: accelerometer) times `factor`.
std::function<void(const fs::path&)> scale_readings(int first, double factor) {
  return [first, factor](const fs::path& recording) {
    edit_imu(recording, [first, factor](double, std::vector<double>& v) {
      for (int i = first; i < first + 3; ++i)
        v[static_cast<std::size_t>(i)] *= factor;
      return true;
    });
  };
}

/// The left image of frame `index` (counted from 0), unlinked so it can be written anew.
fs::path fresh_left_image(const fs::path& recording, int index) {
  std::ifstream list(recording / "mav0/cam0/data.csv");
  std::string line;
  int k = -1;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (++k == index) break;
  }
  std::string name = line.substr(line.find(',') + 1);
  name.erase(std::remove(name.begin(), name.end(), '\r'), name.end());
  const fs::path image = recording / "mav0/cam0/data" / name;
  const fs::path kept = image.string() + ".orig";
  fs::rename(image, kept);
  fs::copy_file(kept, image);
  fs::remove(kept);
  return image;
}

void corrupt_png(const fs::path& recording) {
  const fs::path image = fresh_left_image(recording, 101);
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(4000);
  const std::string garbage(3000, '\x5a');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

void wrong_size_image(const fs::path& recording) {
  const fs::path image = fresh_left_image(recording, 101);
  cv::Mat smaller;
  cv::resize(cv::imread(image.string(), cv::IMREAD_GRAYSCALE), smaller, cv::Size(640, 400));
  fs::remove(image);
  cv::imwrite(image.string(), smaller);
}

/// What the odometry must do after the damage.
enum class Odometry {
  kContinues,  ///< published throughout; the whole run within the error bound
  kRecovers,   ///< stops, then is published again within `recover_within` s of the damage's
               ///< end; the part after that (aligned on its own) within the error bound
  kNeverStarts,
};

/// A status must reach a level between two times (s of recording time).
struct Expectation {
  const char* task;   ///< status task name, after "<node name>: "
  const char* level;  ///< the level it must reach
  double after, by;
};

struct Row {
  const char* name;
  std::function<void(const fs::path&)> damage;  ///< on a linked copy; null: the original
  std::string imu_stall, camera_stall;          ///< the device's stall keys
  std::vector<Expectation> reached;
  Odometry odometry;
  double recover_within;  ///< s after the damage's end (kRecovers)
  double ate_bound;       ///< m, position RMSE after position + yaw alignment
};

/// Recording time (s since the first IMU message) of a node time.
double recording_time(const SimulatedRunResult& run, double node_time) {
  return node_time - run.groundtruth.front().timestamp;
}

/// First change of `task` to `level` at or after recording time `from`; -1 if none.
double first_change(const SimulatedRunResult& run, const std::string& task,
                    const std::string& level, double from) {
  for (const DiagnosticChange& c : run.diagnostics) {
    const double t = recording_time(run, c.time);
    if (t >= from && c.level == level && c.name.size() >= task.size() &&
        c.name.compare(c.name.size() - task.size(), task.size(), task) == 0) {
      return t;
    }
  }
  return -1.0;
}

/// Position RMSE (m) of the odometry after recording time `from`, aligned (position + yaw) on
/// that part alone.
double ate_after(const SimulatedRunResult& run, double from) {
  zorvex_tools::Trajectory part;
  for (const auto& pose : run.odometry)
    if (recording_time(run, pose.timestamp) >= from) part.push_back(pose);
  const auto pairs = zorvex_tools::associate(part, run.groundtruth, 1e-4);
  if (pairs.estimate.size() < 10) return INFINITY;
  auto aligned = pairs;
  aligned.estimate = zorvex_tools::apply_alignment(
      pairs.estimate, zorvex_tools::align(pairs, zorvex_tools::Alignment::PosYaw));
  return zorvex_tools::absolute_error(aligned).position.rmse;
}

/// The longest stretch without odometry after the first message, and where it ended (s of
/// recording time).
std::pair<double, double> longest_odometry_hole(const SimulatedRunResult& run) {
  std::pair<double, double> hole{0.0, 0.0};
  for (std::size_t i = 1; i < run.odometry.size(); ++i) {
    const double gap = run.odometry[i].timestamp - run.odometry[i - 1].timestamp;
    if (gap > hole.first) hole = {gap, recording_time(run, run.odometry[i].timestamp)};
  }
  return hole;
}

class DamagedRecordings : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* argv[] = {"test"};
    rclcpp::init(1, argv);
  }
  void TearDown() override {
    if (rclcpp::ok()) rclcpp::shutdown();
  }
};

TEST_F(DamagedRecordings, HealthSaysWhatWentWrongAndTheOdometryRecoversOrStops) {
#ifdef ZORVEX_UNDER_ASAN
  GTEST_SKIP() << "stereo matching every frame under AddressSanitizer does not keep real time";
#endif
  const fs::path root =
      fs::path(::testing::TempDir()) / ("zorvex_damaged_recordings_" + std::to_string(getpid()));
  fs::create_directories(root);
  zorvex_dai_sim::AslRecordingOptions recording;
  recording.board = "DM9098";
  recording.duration = kDuration;
  recording.seed = 1;
  zorvex_dai_sim::record_asl_dataset((root / "original").string(), recording);

  const std::string stall = std::to_string(kDamageAt) + ":" + std::to_string(kStallSeconds);
  const double stall_end = kDamageAt + kStallSeconds;
  const std::vector<Row> rows = {
      {"corrupt PNG at frame 101", corrupt_png, "", "", {}, Odometry::kContinues, 0.0, 0.03},
      {"image of the wrong size at frame 101",
       wrong_size_image,
       "",
       "",
       {},
       Odometry::kContinues,
       0.0,
       0.03},
      {"IMU readings missing for 2 s",
       [](const fs::path& r) {
         edit_imu(r, [](double t, std::vector<double>&) {
           return t < kDamageAt || t >= kDamageAt + kStallSeconds;
         });
       },
       "",
       "",
       {{"IMU stream", "ERROR", kDamageAt, kDamageAt + 0.5},
        {"odometry", "ERROR", kDamageAt, stall_end + 0.5}},
       Odometry::kRecovers,
       4.0,
       0.05},
      {"gyroscope in degrees per second",
       scale_readings(0, 180.0 / M_PI),
       "",
       "",
       {{"IMU readings", "ERROR", 0.0, kReadingsJudgedBy}},
       Odometry::kNeverStarts,
       0.0,
       0.0},
      {"accelerometer in g",
       scale_readings(3, 1.0 / 9.80665),
       "",
       "",
       {{"IMU readings", "ERROR", 0.0, kReadingsJudgedBy}},
       Odometry::kNeverStarts,
       0.0,
       0.0},
      {"camera stalls for 2 s",
       nullptr,
       "",
       stall,
       {{"camera stream", "ERROR", kDamageAt, kDamageAt + 0.5},
        {"odometry", "ERROR", kDamageAt, kDamageAt + 1.5}},
       Odometry::kRecovers,
       1.0,
       // 2 s of IMU alone leave about 5 cm (a blackout's drift grows with its square).
       0.10},
      {"IMU stalls for 2 s, its samples arrive late",
       nullptr,
       stall,
       "",
       {{"IMU stream", "ERROR", kDamageAt, kDamageAt + 0.5}},
       Odometry::kRecovers,
       1.0,
       // The frames of the stall lead the IMU too far and are refused: 2 s of IMU alone again.
       0.10},
      {"accelerometer bias jumps by 0.5 m/s^2",
       [](const fs::path& r) {
         edit_imu(r, [](double t, std::vector<double>& v) {
           if (t >= kDamageAt) v[3] += 0.5;
           return true;
         });
       },
       "",
       "",
       {},
       Odometry::kContinues,
       0.0,
       // At once, far beyond the bias walk the filter assumes: it takes seconds to learn it.
       0.08},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path played = root / "original";
    if (row.damage) {
      played = root / "damaged";
      link_copy(root / "original", played);
      row.damage(played);
    }
    zorvex_tools::SimulatedRunOptions options;
    options.dataset = played.string();
    options.board.clear();
    options.imu_stall = row.imu_stall;
    options.camera_stall = row.camera_stall;
    options.output_dir = (root / "run").string();
    fs::create_directories(options.output_dir);
    options.progress_period = 0.0;
    const SimulatedRunResult run = zorvex_tools::run_node_on_simulated_camera(options);
    ASSERT_FALSE(run.interrupted);
    ASSERT_FALSE(run.groundtruth.empty());
    std::string changes;
    for (const DiagnosticChange& c : run.diagnostics) {
      char line[512];
      std::snprintf(line, sizeof line, "  %6.2f %s %s %s\n", recording_time(run, c.time),
                    c.name.c_str(), c.level.c_str(), c.message.c_str());
      changes += line;
    }
    SCOPED_TRACE("health changes (s of recording):\n" + changes);
    // The run's record of them: a line per change, "time<TAB>status<TAB>level<TAB>message".
    std::ifstream record(options.output_dir + "/diagnostics.txt");
    std::size_t lines = 0;
    for (std::string line; std::getline(record, line); ++lines)
      EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3) << line;
    EXPECT_EQ(lines, run.diagnostics.size());

    for (const Expectation& e : row.reached) {
      const double reached = first_change(run, e.task, e.level, e.after);
      EXPECT_GE(reached, e.after) << e.task << " never " << e.level;
      EXPECT_LE(reached, e.by) << e.task << " " << e.level << " too late";
    }
    // Data that the estimator carries: no ERROR before the recording ends (when every stream
    // stops).
    if (row.reached.empty()) {
      for (const DiagnosticChange& c : run.diagnostics) {
        const double t = recording_time(run, c.time);
        EXPECT_FALSE(c.level == "ERROR" && t < run.imu_span - 0.5)
            << "ERROR at " << t << " s: " << c.name << " " << c.message;
      }
    }

    const auto [hole, hole_end] = longest_odometry_hole(run);
    std::printf("[ %s ] odometry %zu messages, longest hole %.2f s ending at %.2f s", row.name,
                run.odometry.size(), hole, hole_end);
    switch (row.odometry) {
      case Odometry::kNeverStarts:
        std::printf("\n");
        EXPECT_TRUE(run.odometry.empty()) << "odometry published from implausible readings";
        break;
      case Odometry::kContinues: {
        ASSERT_FALSE(run.odometry.empty());
        const double ate = ate_after(run, 0.0);
        std::printf(", ATE %.4f m\n", ate);
        EXPECT_LT(hole, 0.1) << "odometry interrupted";
        EXPECT_LE(ate, row.ate_bound);
        break;
      }
      case Odometry::kRecovers: {
        ASSERT_FALSE(run.odometry.empty());
        EXPECT_LE(hole_end, stall_end + row.recover_within) << "odometry did not come back";
        const double ate = ate_after(run, hole_end);
        std::printf(", ATE after it %.4f m\n", ate);
        EXPECT_LE(ate, row.ate_bound);
        break;
      }
    }
    if (row.damage) fs::remove_all(played);
  }
  fs::remove_all(root);
}

}  // namespace
