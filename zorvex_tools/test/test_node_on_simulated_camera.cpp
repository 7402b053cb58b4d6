// The perception node end to end on the simulated camera: for every board that mounts its IMU
// rotated or offset in the camera body, the IMU-rate odometry of the robot body, compared pose by
// pose with the simulated truth, stays within 5 cm (position RMSE after aligning position and
// yaw, the directions visual-inertial odometry cannot observe). The camera's feature tracker
// finds and follows corners in the rendered images, as a real camera's does.
//
// The run is in real time (the device clock follows the host clock, and so do the node's time
// stamps), so each board takes the scene's duration. ZORVEX_NODE_RUN_BOARDS ("all" or a comma
// list) and ZORVEX_NODE_RUN_DURATION (s) change the amount of work; under AddressSanitizer one
// board runs a shorter scene by default.
//
// Accuracy is judged only for a run the machine kept up with: when the host falls far behind,
// the node's non-blocking queues drop most frames, and the odometry degrades for want of CPU,
// not because of a fault (a sanitized build on two shared cores). Such a run still has to get
// through the whole data path with matching stamps; its accuracy verdict is skipped with the
// figures that show why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "rclcpp/rclcpp.hpp"
#include "under_asan.hpp"
#include "zorvex_dai_sim/asl_recording.hpp"
#include "zorvex_tools/simulated_node_run.hpp"
#include "zorvex_tools/trajectory.hpp"
#include "zorvex_tools/trajectory_evaluation.hpp"

namespace {

using zorvex_tools::SimulatedRunOptions;
using zorvex_tools::SimulatedRunResult;

#ifdef ZORVEX_UNDER_ASAN
constexpr const char* kDefaultBoards = "NG9097";
constexpr double kDefaultDuration = 20.0;
#else
constexpr const char* kDefaultBoards = "all";
// Half a minute: the standstill, the start and 26 s of walking per board in CI; the main job
// (scripts/run) and ZORVEX_NODE_RUN_DURATION=60 run the whole minute.
constexpr double kDefaultDuration = 30.0;
#endif
constexpr double kAteBound = 0.05;         // m, position RMSE, feature tracker
constexpr double kNetworkAteBound = 0.10;  // m, position RMSE, keypoint network
// A run was fed in real time when the node handled frames at nearly the camera's 20 Hz. (IMU
// samples lost while the IMU thread waited for a filter step are bridged by the estimator and
// do not void the verdict.)
constexpr double kFedFrameRate = 15.0;

bool board_selected(const std::string& board) {
  const char* env = std::getenv("ZORVEX_NODE_RUN_BOARDS");
  const std::string list = env != nullptr && *env != '\0' ? env : kDefaultBoards;
  if (list == "all") return true;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ','))
    if (item == board) return true;
  return false;
}

double scene_duration() {
  const char* env = std::getenv("ZORVEX_NODE_RUN_DURATION");
  const double d = env != nullptr ? std::atof(env) : 0.0;
  return d >= 10.0 ? d : kDefaultDuration;
}

std::string fresh_directory(const std::string& name) {
  const std::string dir =
      ::testing::TempDir() + "zorvex_node_run_" + name + "_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0777);
  return dir;
}

class NodeOnSimulatedCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* argv[] = {"test"};
    rclcpp::init(1, argv);
  }
  void TearDown() override {
    if (rclcpp::ok()) rclcpp::shutdown();
  }
};

class OdometryAccuracy : public NodeOnSimulatedCamera,
                         public ::testing::WithParamInterface<std::string> {};

/// Runs the node with `options` (board, model file) and judges its body odometry against the
/// truth: position RMSE after position + yaw alignment <= `ate_bound`.
void expect_accurate_odometry(SimulatedRunOptions options, const std::string& label,
                              double ate_bound) {
  options.seed = 1;
  options.duration = scene_duration();
  options.output_dir = fresh_directory(label);
  options.progress_period = 10.0;
  const SimulatedRunResult run = zorvex_tools::run_node_on_simulated_camera(options);
  ASSERT_FALSE(run.interrupted);
  // Kept for a look at a failure: zorvex_evaluate groundtruth.tum odometry.tum --plot ...
  zorvex_tools::write_tum(options.output_dir + "/odometry.tum", run.odometry);
  zorvex_tools::write_tum(options.output_dir + "/groundtruth.tum", run.groundtruth);

  // The ground truth belongs to exactly the samples the node published.
  EXPECT_EQ(run.unmatched_imu_messages, 0u);
  ASSERT_GT(run.imu_messages, 0u);
  const double imu_rate = static_cast<double>(run.imu_messages - 1) / run.imu_span;
  ASSERT_FALSE(run.odometry.empty()) << "the estimator never initialized";
  const double odometry_span = run.odometry.back().timestamp - run.odometry.front().timestamp;
  const double frame_rate =
      run.frame_span > 0 ? static_cast<double>(run.frame_messages - 1) / run.frame_span : 0.0;

  // The node's health: both streams came up, and what arrived on "/diagnostics" is in the
  // run's file, one line per change.
  for (const char* task : {"IMU stream", "camera stream"}) {
    EXPECT_NE(std::find_if(run.diagnostics.begin(), run.diagnostics.end(),
                           [&](const zorvex_tools::DiagnosticChange& c) {
                             return c.name == std::string("zorvex_perception_node: ") + task &&
                                    c.level == "OK";
                           }),
              run.diagnostics.end())
        << task;
  }
  {
    std::ifstream in(options.output_dir + "/diagnostics.txt");
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);)
      ++lines;
    EXPECT_EQ(lines, run.diagnostics.size());
  }

  // Every odometry message carries the stamp of one IMU sample.
  const auto pairs = zorvex_tools::associate(run.odometry, run.groundtruth, 1e-4);
  EXPECT_EQ(pairs.estimate.size(), run.odometry.size());
  ASSERT_GE(pairs.estimate.size(), 3u);
  auto aligned = pairs;
  aligned.estimate = zorvex_tools::apply_alignment(
      pairs.estimate, zorvex_tools::align(pairs, zorvex_tools::Alignment::PosYaw));
  const auto ate = zorvex_tools::absolute_error(aligned);

  std::printf(
      "[ %s ] %.1f s scene: IMU %zu messages (%.1f Hz, longest gap %.0f ms); frames %.1f Hz; "
      "odometry %zu messages from %.2f s, covering %.1f s; ATE (posyaw, base_link) RMSE "
      "%.4f m, max %.4f m, rotation RMSE %.3f deg\n",
      label.c_str(), options.duration, run.imu_messages, imu_rate, 1e3 * run.longest_imu_gap,
      frame_rate, run.odometry.size(), run.first_odometry_delay, odometry_span, ate.position.rmse,
      ate.position.max, ate.rotation.rmse);
  std::fflush(stdout);

  // The odometry must cover the walk, not only a piece of it: the scene stands still for
  // 3.5 s, and the estimator initializes within a few seconds of the first motion.
  EXPECT_GE(odometry_span, run.imu_span - 10.0);
  if (frame_rate < kFedFrameRate) {
    char why[200];
    std::snprintf(why, sizeof why,
                  "the machine did not keep up (IMU %.1f Hz with a gap of %.0f ms, frames %.1f "
                  "Hz): accuracy not judged",
                  imu_rate, 1e3 * run.longest_imu_gap, frame_rate);
    GTEST_SKIP() << why;
  }
  EXPECT_LE(ate.position.rmse, ate_bound) << label << "; recordings in " << options.output_dir;
}

// Each board as a unit built within factory tolerances (its IMU up to a degree and a few
// millimetres off the board table, its camera clock a few ms off the IMU's), with the online
// calibration we recommend on real cameras, tracking corners in the rendered images.
TEST_P(OdometryAccuracy, BodyOdometryMatchesGroundTruth) {
  const std::string board = GetParam();
  if (!board_selected(board)) GTEST_SKIP() << board << " not in ZORVEX_NODE_RUN_BOARDS";
  SimulatedRunOptions options;
  options.board = board;
  options.unit = "realistic";
  options.tracker = "image";
  options.estimate_camera_extrinsics = true;
  options.estimate_time_offset = true;
  expect_accurate_odometry(options, board, kAteBound);
}

INSTANTIATE_TEST_SUITE_P(ImuMountedBoards, OdometryAccuracy,
                         ::testing::Values("DM2080", "BC2087", "DM9098", "NG9097"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

// The keypoint network instead of the feature tracker: the node decodes the simulated network's
// output into keypoints and descriptors, the estimator matches descriptors, and the odometry
// stays within 10 cm. ("network" in ZORVEX_NODE_RUN_BOARDS selects it; on by default.)
TEST_F(NodeOnSimulatedCamera, NetworkPathOdometryMatchesGroundTruth) {
  if (!board_selected("network")) GTEST_SKIP() << "network not in ZORVEX_NODE_RUN_BOARDS";
  const std::string dir = fresh_directory("model");
  const std::string raw = dir + "/keypoints.blob", prepared = dir + "/keypoints_prepared.blob";
  ASSERT_EQ(
      std::system((std::string(ZORVEX_KEYPOINT_MODEL_TOOL) + " " + raw + " > /dev/null").c_str()),
      0);
  ASSERT_EQ(std::system((std::string(ZORVEX_PREPARE_MODEL_TOOL) + " " + raw + " " + prepared +
                         " > /dev/null")
                            .c_str()),
            0);
  SimulatedRunOptions options;
  options.board = "DM9098";
  options.blob_path = prepared;
  expect_accurate_odometry(options, "DM9098 network", kNetworkAteBound);
}

// A recording in the ASL folder layout (raw distorted images of a stereo pair that is not
// rectified, IMU readings in the IMU's own axes, ground truth of the IMU or of a prism beside
// it) played through the camera's callbacks: rectified with the folder's calibration, depth by
// stereo matching, tracked from the images. The node does not know it is not a live board.
// ("dataset" and "dataset_prism" in ZORVEX_NODE_RUN_BOARDS select them; on by default outside
// AddressSanitizer builds.)
class RecordedDataset : public NodeOnSimulatedCamera,
                        public ::testing::WithParamInterface<std::string> {};

TEST_P(RecordedDataset, OdometryMatchesGroundTruth) {
  const std::string label = GetParam();
  if (!board_selected(label)) GTEST_SKIP() << label << " not in ZORVEX_NODE_RUN_BOARDS";
  zorvex_dai_sim::AslRecordingOptions recording;
  recording.board = "DM9098";  // the recorded rig: its baseline, lenses' place and IMU mounting
  recording.duration = 20.0;
  recording.position_groundtruth = label == "dataset_prism";
  const std::string folder = fresh_directory(label + "_folder");
  zorvex_dai_sim::record_asl_dataset(folder, recording);

  SimulatedRunOptions options;
  options.dataset = folder;
  options.board.clear();  // the device's default for recordings
  const std::string out = fresh_directory(label);
  options.output_dir = out;
  options.progress_period = 10.0;
  const SimulatedRunResult run = zorvex_tools::run_node_on_simulated_camera(options);
  std::filesystem::remove_all(folder);  // some hundred MB of images
  ASSERT_FALSE(run.interrupted);
  zorvex_tools::write_tum(out + "/odometry.tum", run.odometry);
  zorvex_tools::write_tum(out + "/groundtruth.tum", run.groundtruth);
  EXPECT_EQ(run.position_only, recording.position_groundtruth);
  EXPECT_EQ(run.unmatched_imu_messages, 0u);
  ASSERT_FALSE(run.odometry.empty()) << "the estimator never initialized";
  const auto pairs = zorvex_tools::associate(run.odometry, run.groundtruth, 1e-4);
  ASSERT_GE(pairs.estimate.size(), 3u);
  auto aligned = pairs;
  aligned.estimate = zorvex_tools::apply_alignment(
      pairs.estimate, zorvex_tools::align(pairs, zorvex_tools::Alignment::PosYaw));
  const auto ate = zorvex_tools::absolute_error(aligned);
  const double frame_rate =
      run.frame_span > 0 ? static_cast<double>(run.frame_messages - 1) / run.frame_span : 0.0;
  std::printf(
      "[ %s ] frames %.1f Hz, odometry %zu messages from %.2f s; ATE (posyaw) RMSE %.4f m, "
      "max %.4f m\n",
      label.c_str(), frame_rate, run.odometry.size(), run.first_odometry_delay, ate.position.rmse,
      ate.position.max);
  // The recording plays whole: nothing is skipped on a machine that prepared ahead.
  EXPECT_GE(run.odometry.back().timestamp - run.odometry.front().timestamp, run.imu_span - 10.0);
  if (frame_rate < kFedFrameRate) GTEST_SKIP() << "the machine did not keep up: not judged";
  EXPECT_LE(ate.position.rmse, kAteBound) << "recordings in " << out;
}

INSTANTIATE_TEST_SUITE_P(PoseAndPrismGroundTruth, RecordedDataset,
                         ::testing::Values("dataset", "dataset_prism"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

// A ground-truth file that cannot be written is reported by the device and refused by the run,
// without a crash and without taking a stale file for the truth.
TEST_F(NodeOnSimulatedCamera, UnwritableGroundTruthIsRefused) {
  SimulatedRunOptions options;
  options.device_list = "board=DM2080,duration=2";
  options.output_dir = "/nonexistent/zorvex_node_run";
  options.progress_period = 0.0;
  ::testing::internal::CaptureStderr();
  try {
    zorvex_tools::run_node_on_simulated_camera(options);
    ADD_FAILURE() << "ran without ground truth";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no ground truth"), std::string::npos) << e.what();
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot write ground truth to '/nonexistent/zorvex_node_run/"),
            std::string::npos)
      << err;
}

}  // namespace
