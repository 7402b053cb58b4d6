// The perception node on a simulated camera that sends 4x faster than real time (IMU at 800 Hz,
// frames at 80 Hz on the host clock): more than the node, the estimator and the camera
// simulation together get done on this machine's cores. Overload may cost frames, and only
// frames, and only before they reach the node (the simulated camera not rendering them, or its
// link to the host dropping them while the host is busy); IMU samples are lost, if at all, only
// at the link (the node publishes every sample it receives), odometry keeps coming, the run ends
// and the node goes away promptly (no deadlock between the two queue threads and the
// estimator), and the memory stays flat.
//
// How much is lost depends on how fast this machine is at the moment, which a shared machine
// does not promise: the figures (frames and IMU batches dropped at the link, the longest
// odometry gap) are printed, and only what holds at any speed is asserted.
//
// Why 4x and not a slowed estimator: the camera simulation renders its images in this process,
// so at the device's real rate the node keeps up even when pinned to one core (the renderer
// falls behind first). At 4x the frame steps come four times as often and the IMU samples do
// as well, so the time the IMU thread may wait for a frame step shrinks to a quarter: the
// coupling between the two is what this test loads. No test hook in the node is needed.
//
// At a device speed other than 1 the node's stamps do not follow the device clock (its
// real-time clock follows the host's), so the odometry is not judged for accuracy and gaps are
// counted in IMU samples (device time) rather than in stamps.
//
// ZORVEX_OVERLOAD_DURATION (s of scene, at 4x a quarter of it on the wall) changes the amount of
// work; under AddressSanitizer a shorter scene runs by default.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "rclcpp/rclcpp.hpp"
#include "under_asan.hpp"
#include "zorvex_tools/simulated_node_run.hpp"

namespace {

using zorvex_tools::SimulatedRunOptions;
using zorvex_tools::SimulatedRunResult;

#ifdef ZORVEX_UNDER_ASAN
constexpr double kDefaultDuration = 40.0;
#else
constexpr double kDefaultDuration = 100.0;
#endif
constexpr double kSpeed = 4.0;
constexpr double kDeviceImuRate = 200.0;  // Hz of device time
/// Growth of the node's resident memory allowed from the second to the last quarter (MB).
[[maybe_unused]] constexpr double kMemoryGrowthMb = 4.0;
/// More when the estimator started again meanwhile (at 4x its stamps no longer match the
/// motion, and it loses track): each new start runs the initializer's solver, whose working
/// memory the allocator keeps. It does not add up: 36 restarts in a 300 s replay keep the
/// resident set within 30 MB of one start's.
[[maybe_unused]] constexpr double kRestartMemoryMb = 12.0;
/// Host seconds, beyond the scene's duration at 4x, before a run counts as hung.
constexpr double kHangMarginSeconds = 90.0;
/// Destroying the node (closing the device, ending its queue threads) takes less than this: it
/// waits for at most one callback in progress, a frame step of a fraction of a second even on
/// a loaded machine.
constexpr double kShutdownBoundSeconds = 10.0;
/// Largest number of IMU samples in one batch of the device (its batch threshold is lower on
/// every board; the link holds back at most this many while the host is busy).
constexpr long kMaxSamplesPerBatch = 10;

double scene_duration() {
  const char* env = std::getenv("ZORVEX_OVERLOAD_DURATION");
  const double d = env != nullptr ? std::atof(env) : 0.0;
  return d >= 20.0 ? d : kDefaultDuration;
}

std::string fresh_directory(const std::string& name) {
  const std::string dir =
      ::testing::TempDir() + "zorvex_overload_" + name + "_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0777);
  return dir;
}

/// Largest resident memory not held by the run's own recordings (MB) among the samples with
/// host time in [from, to) of the run's span.
double node_memory_max(const SimulatedRunResult& run, double from, double to) {
  const double span = run.memory.back().host_time;
  double peak = 0.0;
  for (const auto& m : run.memory)
    if (m.host_time >= from * span && m.host_time < to * span)
      peak = std::max(peak, m.rss_mb - m.recordings_mb);
  return peak;
}

class NodeOverload : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* argv[] = {"test"};
    rclcpp::init(1, argv);
  }
  void TearDown() override {
    if (rclcpp::ok()) rclcpp::shutdown();
  }

  /// Runs the node; a run that does not end in time is a hang, which ends this program with a
  /// message instead of waiting for the test driver's timeout (the threads cannot be freed).
  SimulatedRunResult run_or_die(const SimulatedRunOptions& options) {
    std::packaged_task<SimulatedRunResult()> task(
        [options] { return zorvex_tools::run_node_on_simulated_camera(options); });
    std::future<SimulatedRunResult> done = task.get_future();
    std::thread runner(std::move(task));
    const double bound = options.duration / options.speed + kHangMarginSeconds;
    if (done.wait_for(std::chrono::duration<double>(bound)) != std::future_status::ready) {
      std::fprintf(stderr,
                   "the node's run on the overloaded camera did not end within %.0f s: hung\n",
                   bound);
      std::fflush(stderr);
      std::_Exit(1);
    }
    runner.join();
    return done.get();
  }
};

TEST_F(NodeOverload, FourTimesTheDataRateCostsFramesBeforeTheNode) {
  SimulatedRunOptions options;
  options.board = "DM9098";
  options.seed = 3;
  options.duration = scene_duration();
  options.speed = kSpeed;
  options.output_dir = fresh_directory("4x");
  options.progress_period = 0.0;
  const SimulatedRunResult run = run_or_die(options);
  ASSERT_FALSE(run.interrupted);
  ASSERT_TRUE(run.device_streams.known) << "the camera simulation's stream counts are missing";
  ASSERT_GT(run.imu_messages, 0u);
  ASSERT_FALSE(run.memory.empty());
  const auto& d = run.device_streams;
  const std::size_t frames_made = d.camera_sent + d.camera_dropped + d.camera_skipped;
  // Every sample the device made after the node started listening reached "imu".
  const long imu_lost = static_cast<long>(run.imu_samples_generated) -
                        static_cast<long>(run.imu_samples_before_first) -
                        static_cast<long>(run.imu_messages);
  const double odometry_gap =
      static_cast<double>(run.longest_odometry_gap_imu_messages) / kDeviceImuRate;
  const double memory_second_quarter = node_memory_max(run, 0.25, 0.5);
  const double memory_last_quarter = node_memory_max(run, 0.75, 1.01);

  std::printf(
      "[ overload ] %.0f s of scene at %gx in %.1f s: frames made %zu, sent %llu, dropped at "
      "the link %llu, not rendered %llu, handled by the node %zu; IMU samples made %zu (%zu "
      "before the node listened), published %zu, batches dropped at the link %llu; odometry "
      "%zu messages, longest gap %zu IMU samples (%.3f s of device time); node memory (RSS "
      "without the run's recordings) %.1f MB in the second quarter, %.1f MB in the last, peak "
      "RSS %.1f MB; node destroyed in %.2f s\n",
      options.duration, kSpeed, run.run_wall_seconds, frames_made,
      static_cast<unsigned long long>(d.camera_sent),
      static_cast<unsigned long long>(d.camera_dropped),
      static_cast<unsigned long long>(d.camera_skipped), run.frame_messages,
      run.imu_samples_generated, run.imu_samples_before_first, run.imu_messages,
      static_cast<unsigned long long>(d.imu_dropped), run.odometry.size(),
      run.longest_odometry_gap_imu_messages, odometry_gap, memory_second_quarter,
      memory_last_quarter, run.peak_rss_mb, run.shutdown_wall_seconds);
  std::fflush(stdout);

  if (d.camera_dropped + d.camera_skipped == 0) {
    std::printf("[ overload ] the machine kept up with 4x: no frame was lost this time\n");
  }

  // No deadlock: the device's threads end with the node, promptly.
  EXPECT_LT(run.shutdown_wall_seconds, kShutdownBoundSeconds);

  // Frames are lost only before the node: each group the link took was handled (the last one
  // may be cut off by the shutdown).
  EXPECT_LE(run.frame_messages, d.camera_sent);
  EXPECT_GE(run.frame_messages + 1, d.camera_sent);

  // IMU samples are lost only at the link: the node publishes every sample it receives, so at
  // most the samples of the batches the link dropped are missing.
  EXPECT_GE(imu_lost, 0);
  EXPECT_LE(imu_lost, static_cast<long>(d.imu_dropped) * kMaxSamplesPerBatch)
      << "IMU samples lost inside the node";

  // Odometry keeps coming: it starts, and no gap takes most of the run (a gap lasts while frame
  // steps hold the estimator, however long they take on this machine). A machine that let
  // fewer than half of the frames reach the node (a sanitized build on two busy cores) may leave
  // the initializer without the frames it needs: that says nothing about the node.
  if (2 * run.frame_messages >= frames_made) {
    ASSERT_FALSE(run.odometry.empty()) << "the estimator never initialized";
  } else if (run.odometry.empty()) {
    std::printf("[ overload ] %zu of %zu frames reached the node: too few to initialize\n",
                run.frame_messages, frames_made);
  }
  if (!run.odometry.empty()) {
    EXPECT_LT(run.longest_odometry_gap_imu_messages, run.imu_messages / 2)
        << "the odometry stopped for most of the run";
  }

#ifndef ZORVEX_UNDER_ASAN
  // Memory flat: what the node holds stops growing once its windows are full. (AddressSanitizer
  // keeps freed memory in quarantine, so its resident size grows for reasons of its own.)
  const bool restarted =
      std::any_of(run.diagnostics.begin(), run.diagnostics.end(),
                  [](const auto& change) { return change.message.rfind("lost: ", 0) == 0; });
  EXPECT_LE(memory_last_quarter,
            memory_second_quarter + kMemoryGrowthMb + (restarted ? kRestartMemoryMb : 0.0));
#endif
}

}  // namespace
