// zorvex_run_node: runs the perception node on the simulated camera in this process, the way a
// robot would run it (with the robot's body frame published as a static transform), records its
// IMU-rate odometry and the simulated ground truth of the body, and prints the trajectory error.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <sys/stat.h>

#include "rclcpp/rclcpp.hpp"
#include "zorvex_tools/simulated_node_run.hpp"
#include "zorvex_tools/trajectory.hpp"
#include "zorvex_tools/trajectory_evaluation.hpp"

namespace {

// Runs the perception node inside this process through run_node_on_simulated_camera and reports on
// what it recorded. run reads the options into a SimulatedRunOptions, checks them before ROS is
// started, and blocks until the node's run is over. The poses come back in memory; run then writes
// the trajectories, prints the message rates and gaps, and compares the odometry with the ground
// truth when there is any. Bad option values and failures travel as exceptions to main, which
// exits with 1; an unknown argument or a missing --out exits with 2.
constexpr const char* kUsage = R"(usage: zorvex_run_node --out DIR [options]

Runs zorvex_perception_node on the simulated camera (scene room_walk: 3.5 s standing
still, then walking) and records, in DIR:
  odometry.tum            the "odom" messages: base_link in the odometry frame, host time
  groundtruth.tum         the true base_link pose in the scene's world frame (z up) for
                          every IMU message, on the same time base
  groundtruth_device.tum  the simulated camera's true IMU poses on the device clock
  diagnostics.txt         the node's health ("/diagnostics"): one line per change of level
                          of a status (and its first report), written as it arrives:
                            TIME<tab>NAME<tab>LEVEL<tab>MESSAGE
                          TIME the array's stamp (node clock, s, as in odometry.tum),
                          NAME "zorvex_perception_node: <task>", LEVEL OK, WARN, ERROR or
                          STALE; each change is also printed as it happens ("health ...")
The robot body frame base_link holds the camera body oak_base_frame 0.1 m forward and
0.2 m up, pitched 5 degrees down (published on /tf_static).

options:
  --duration S   seconds of scene (default 60)
  --seed N       seed of the scene's noise, landmarks and tracks (default 1)
  --board NAME   board name of the simulated camera: DM2080, BC2087, DM9098 (default),
                 NG9097 or any other (no IMU mounting)
  --unit U       realistic (default): a camera built within factory tolerances, drawn
                 from the seed (rectification, camera placement, IMU mounting, a camera
                 clock a few ms off); ideal: built exactly as drawn
  --tracker T    image (default): the camera's feature tracker follows corners in the
                 rendered images; projection: tracks made by projecting landmarks with
                 Gaussian pixel noise (exact to a known error)
  --refine       refine the camera-IMU calibration online (the node's parameters
                 estimate_camera_extrinsics and estimate_time_offset)
  --refine-time-offset
                 refine only the camera-IMU time offset (estimate_time_offset)
  --speed X      device clock rate relative to the host clock (default 1). The node's
                 real-time clock follows the host clock, so at any other rate its
                 time stamps stretch and the odometry degrades; for trying things only.
  --dataset DIR  play a recording in the ASL folder layout (EuRoC MAV; DIR holds mav0/)
                 instead of the scene: rectified with its calibration, depth by stereo
                 matching, tracked from its images, in real time; its ground truth
                 (a pose, or a position track) is what the odometry is judged by.
                 --board then names the board it poses as (default NG9097). A
                 recording without ground truth plays; the evaluation is then skipped
  --imu-stall START:SECONDS
                 (with --dataset) the device holds its IMU packets from START s of
                 recording time for SECONDS s, then delivers them all at once, late
  --camera-stall START:SECONDS
                 (with --dataset) the device delivers no frames from START s of
                 recording time for SECONDS s; the frames of that time are lost
  --blob MODEL   run the keypoint network from this model file (as prepared by
                 zorvex_prepare_model) instead of the camera's feature tracker
  --rss-every S  print the process's resident memory every S seconds of scene
  --quiet        no progress lines
  -h, --help     this text

ZORVEX_SIM_DEVICES, when set, chooses the simulated devices instead of --board, --seed,
--duration, --speed, --unit and --tracker (the node opens the first; it gets the groundtruth key added).
Ctrl-C stops the run early; what was recorded so far is still written.
)";

// Accepts a text only if strtod consumes all of it: "2.5s" stops at the "s" and is refused. An
// empty text needs its own test, since there the end pointer already rests on the terminator.
// errno is cleared first because strtod sets it on a range error but never resets it. "nan" does
// parse, so callers write their range checks as !(v >= low), which a NaN fails.
double parse_number(const std::string& option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0)
    throw std::invalid_argument(option + ": '" + text + "' is not a number");
  return v;
}

// Reads the options, runs the node and prints the report. Once a run has completed it returns 0
// even if the estimator never initialized or the run was interrupted; the printed text is what
// tells these apart.
int run(int argc, char** argv) {
  using namespace zorvex_tools;
  SimulatedRunOptions options;
  std::string out;
  bool quiet = false;
  // The board option has a default, so its value alone cannot show whether the user chose it; the
  // recording case further down needs to know.
  bool board_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the following argument by advancing i, so a value is not parsed again as an option.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--duration") {
      options.duration = parse_number(arg, value());
      if (!(options.duration >= 1.0 && options.duration <= 86400.0))
        throw std::invalid_argument("--duration must be in [1, 86400] s");
    } else if (arg == "--seed") {
      const double v = parse_number(arg, value());
      // Refuses fractions by comparing with the truncated value: 2.5 becomes 2 and differs. Up to
      // 9.0e15 a double holds each whole number exactly, so the conversion to the integer seed
      // loses nothing.
      if (!(v >= 0 && v == static_cast<double>(static_cast<long long>(v)) && v <= 9.0e15))
        throw std::invalid_argument("--seed must be a whole number >= 0");
      options.seed = static_cast<std::uint64_t>(v);
    } else if (arg == "--board") {
      options.board = value();
      board_given = true;
      if (options.board.empty() || options.board.find_first_of(",;=") != std::string::npos)
        throw std::invalid_argument("--board: not a board name: '" + options.board + "'");
    } else if (arg == "--unit") {
      options.unit = value();
      if (options.unit != "realistic" && options.unit != "ideal")
        throw std::invalid_argument("--unit: 'realistic' or 'ideal', not '" + options.unit + "'");
    } else if (arg == "--tracker") {
      options.tracker = value();
      if (options.tracker != "image" && options.tracker != "projection")
        throw std::invalid_argument("--tracker: 'image' or 'projection', not '" + options.tracker +
                                    "'");
    } else if (arg == "--refine") {
      options.estimate_camera_extrinsics = true;
      options.estimate_time_offset = true;
    } else if (arg == "--refine-time-offset") {
      // Leaves the extrinsics flag as it is, so giving this together with --refine still refines
      // both, in either order.
      options.estimate_time_offset = true;
    } else if (arg == "--speed") {
      options.speed = parse_number(arg, value());
      if (!(options.speed >= 0.01 && options.speed <= 100.0))
        throw std::invalid_argument("--speed must be in [0.01, 100]");
    } else if (arg == "--out") {
      out = value();
    } else if (arg == "--dataset") {
      options.dataset = value();
      if (options.dataset.find_first_of(",;") != std::string::npos)
        throw std::invalid_argument("--dataset: the path must not contain ',' or ';'");
    } else if (arg == "--imu-stall" || arg == "--camera-stall") {
      const std::string stall = value();
      // Splits at the first colon: "10:2" gives 10 and 2. With "10:2:3" the second part is "2:3",
      // which parse_number refuses with its own message. The numbers are parsed just to check
      // them; the option keeps the text as typed.
      const std::size_t colon = stall.find(':');
      if (colon == std::string::npos || !(parse_number(arg, stall.substr(0, colon)) >= 0.0) ||
          !(parse_number(arg, stall.substr(colon + 1)) > 0.0))
        throw std::invalid_argument(arg +
                                    ": expected START:SECONDS (START >= 0, SECONDS > 0), "
                                    "not '" +
                                    stall + "'");
      (arg == "--imu-stall" ? options.imu_stall : options.camera_stall) = stall;
    } else if (arg == "--blob") {
      options.blob_path = value();
    } else if (arg == "--rss-every") {
      options.rss_print_period = parse_number(arg, value());
      if (!(options.rss_print_period > 0.0))
        throw std::invalid_argument("--rss-every must be > 0 s");
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      // kUsage is passed as an argument here, not as the format, so it may contain percent signs.
      std::fprintf(stderr, "zorvex_run_node: unknown argument %s\n\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "zorvex_run_node: --out DIR is required\n\n%s", kUsage);
    return 2;
  }
  // Checked after the loop, so the stall options may come before --dataset on the command line.
  if (options.dataset.empty() && (!options.imu_stall.empty() || !options.camera_stall.empty()))
    throw std::invalid_argument("--imu-stall and --camera-stall need --dataset");
  if (out.find_first_of(",;") != std::string::npos)
    throw std::invalid_argument("--out: the directory name must not contain ',' or ';'");
  // An existing directory is reused. mkdir makes one level, so the parent must exist already.
  // errno is read straight after the call, before another library call can change it.
  if (mkdir(out.c_str(), 0777) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create " + out + ": " + std::strerror(errno));
  options.output_dir = out;
  // A period of 0 stands for no progress lines.
  options.progress_period = quiet ? 0.0 : 5.0;
  options.print_diagnostics = true;
  // An empty variable has the same effect as an unset one, because the code below tests
  // device_list for being empty.
  if (const char* devices = std::getenv("ZORVEX_SIM_DEVICES")) options.device_list = devices;

  // ROS receives the program name alone, so it never sees this tool's options. By this point the
  // arguments are checked, so --help and usage errors return without starting ROS.
  const char* ros_argv[] = {"zorvex_run_node"};
  rclcpp::init(1, ros_argv);
  // Drops the default board name of the simulated scene, which would otherwise be passed on for a
  // recording as if the user had asked for it.
  if (!options.dataset.empty() && !board_given) options.board.clear();  // the device's default
  if (!options.dataset.empty()) {
    std::printf("running the node on the recording %s\n", options.dataset.c_str());
  } else if (options.device_list.empty()) {
    std::printf("running the node on a simulated %s for %g s of scene (seed %llu, speed %g)\n",
                options.board.c_str(), options.duration,
                static_cast<unsigned long long>(options.seed), options.speed);
  } else {
    std::printf("running the node on ZORVEX_SIM_DEVICES=%s\n", options.device_list.c_str());
  }
  if (options.device_list.empty() && options.speed != 1.0)
    std::printf(
        "note: the node's real-time clock follows the host clock, so at a device speed other "
        "than 1 its time stamps stretch and the odometry degrades\n");
  // The run can take minutes; without the flush these lines would sit in the buffer when stdout is
  // a pipe or a file.
  std::fflush(stdout);
  SimulatedRunResult result;
  try {
    // Blocks for the whole run. What it returns is the sole source of the files and figures below.
    result = run_node_on_simulated_camera(options);
  } catch (...) {
    // ROS is shut down before the exception moves on to main. The ok() test matters because Ctrl-C
    // may have shut the context down already, and a second shutdown is not wanted.
    if (rclcpp::ok()) rclcpp::shutdown();
    throw;
  }
  if (rclcpp::ok()) rclcpp::shutdown();

  // The trajectories are written after the node's run has ended, also when it was interrupted, so
  // an early stop still leaves usable files.
  write_tum(out + "/odometry.tum", result.odometry);
  if (!result.no_groundtruth) write_tum(out + "/groundtruth.tum", result.groundtruth);
  // n messages enclose n - 1 intervals, so 101 messages over 1 s are 100 Hz, not 101. The test of
  // the span avoids dividing by zero when there are too few messages; the frame and odometry rates
  // follow the same rule.
  std::printf(
      "IMU: %zu messages over %.2f s (%.1f Hz), longest gap %.0f ms\n", result.imu_messages,
      result.imu_span,
      result.imu_span > 0 ? static_cast<double>(result.imu_messages - 1) / result.imu_span : 0.0,
      1e3 * result.longest_imu_gap);
  std::printf("frames: %zu over %.2f s (%.1f Hz)\n", result.frame_messages, result.frame_span,
              result.frame_span > 0
                  ? static_cast<double>(result.frame_messages - 1) / result.frame_span
                  : 0.0);
  if (result.unmatched_imu_messages > 0)
    std::printf("IMU messages without ground truth: %zu\n", result.unmatched_imu_messages);
  if (!result.no_groundtruth)
    std::printf(
        "IMU samples the device sent: %zu from the first published on, %zu of them "
        "never published (%zu sent before the first)\n",
        result.imu_samples_sent, result.imu_samples_missed, result.imu_samples_before_first);
  // The counters are printed only when the run reports them as known, so missing figures are not
  // shown as zeros.
  if (result.device_streams.known) {
    const auto& d = result.device_streams;
    std::printf(
        "device streams: camera %llu groups sent, %llu dropped at the link (host "
        "busy), %llu not rendered (simulation behind); imu %llu batches sent, %llu "
        "dropped at the link\n",
        static_cast<unsigned long long>(d.camera_sent),
        static_cast<unsigned long long>(d.camera_dropped),
        static_cast<unsigned long long>(d.camera_skipped),
        static_cast<unsigned long long>(d.imu_sent),
        static_cast<unsigned long long>(d.imu_dropped));
  }
  // Also guards the back() and front() calls in the other branch, which need at least one message.
  if (result.odometry.empty()) {
    std::printf("odometry: none (the estimator did not initialize)\n");
  } else {
    const double span = result.odometry.back().timestamp - result.odometry.front().timestamp;
    std::printf(
        "odometry: %zu messages from %.2f s after the first IMU message (%.1f Hz), longest gap "
        "%.0f ms (%zu IMU messages)\n",
        result.odometry.size(), result.first_odometry_delay,
        span > 0 ? static_cast<double>(result.odometry.size() - 1) / span : 0.0,
        1e3 * result.longest_odometry_gap, result.longest_odometry_gap_imu_messages);
    const AssociatedPoses pairs = associate(result.odometry, result.groundtruth, 1e-4);
    if (result.no_groundtruth) {
      // With ground truth present but fewer than three matched poses, neither branch applies and
      // no error line is printed.
      std::printf("evaluation skipped: no ground truth (%s)\n",
                  result.no_groundtruth_reason.c_str());
    } else if (pairs.estimate.size() >= 3) {
      // Starts as a copy so that the ground truth stays paired with the estimate; only the
      // estimate is then moved. Position and yaw are aligned because visual-inertial odometry
      // cannot observe its absolute position or heading, whereas gravity fixes roll and pitch, so
      // errors in those two remain in the result.
      AssociatedPoses aligned = pairs;
      aligned.estimate = apply_alignment(pairs.estimate, align(pairs, Alignment::PosYaw));
      const AbsoluteError ate = absolute_error(aligned);
      std::printf("ATE (posyaw, %s) over %zu poses: RMSE %.4f m, max %.4f m\n",
                  result.position_only ? "the ground truth's tracked point" : "body frame",
                  ate.position.count, ate.position.rmse, ate.position.max);
    }
  }
  if (!result.memory.empty()) {
    const auto& first = result.memory.front();
    // The middle entry by count: index 2 of 5, index 1 of 2, and the first itself when there is
    // just one. Comparing start, middle and end separates memory taken while starting up from
    // steady growth, and the size of the recordings shows how much of that growth is the tool's
    // own.
    const auto& middle = result.memory[result.memory.size() / 2];
    std::printf(
        "memory (RSS, MB): %.1f at %.0f s of scene, %.1f at %.0f s, %.1f at the end, "
        "peak %.1f (of which the run's own recordings at the end: %.1f)\n",
        first.rss_mb, first.scene_time, middle.rss_mb, middle.scene_time, result.end_rss_mb,
        result.peak_rss_mb, result.memory.back().recordings_mb);
  }
  std::printf("wall time: %.1f s running, %.2f s to destroy the node\n", result.run_wall_seconds,
              result.shutdown_wall_seconds);
  // Names just the files this run produced. A ground truth that is a position track is marked, so
  // its file is not taken for full poses.
  if (result.no_groundtruth) {
    std::printf(
        "written: %s/odometry.tum (no ground truth to write), %s/diagnostics.txt (%zu "
        "changes)\n",
        out.c_str(), out.c_str(), result.diagnostics.size());
  } else {
    std::printf(
        "written: %s/odometry.tum, %s/groundtruth.tum%s, %s/diagnostics.txt (%zu changes)\n",
        out.c_str(), out.c_str(),
        result.position_only ? " (positions of the ground truth's tracked point only)" : "",
        out.c_str(), result.diagnostics.size());
  }
  if (result.interrupted) std::printf("(interrupted)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zorvex_run_node: %s\n", e.what());
    return 1;
  }
}
