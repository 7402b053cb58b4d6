#ifndef ZORVEX_TOOLS_SIMULATED_NODE_RUN_HPP
#define ZORVEX_TOOLS_SIMULATED_NODE_RUN_HPP

// Runs the perception node on the simulated camera inside this process and records its
// odometry together with the device's ground truth, both as body poses on the node's host
// time base, so that the two can be compared pose by pose.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "zorvex_tools/trajectory.hpp"

namespace zorvex_tools {

struct SimulatedRunOptions {
  /// Simulated device (keys of ZORVEX_SIM_DEVICES). `device_list`, when not empty, is used as
  /// ZORVEX_SIM_DEVICES instead of board/scene/seed/duration/speed/unit/tracker; the node opens its
  /// first device, which then gets the ground-truth key added unless it names its own file already.
  std::string board = "DM9098";
  std::string scene = "room_walk";
  std::uint64_t seed = 1;
  double duration = 60.0;  ///< s of scene
  double speed = 1.0;      ///< device clock rate relative to the host clock
  /// "realistic": a unit built within factory tolerances, drawn from the seed; "ideal": the
  /// drawing exactly.
  std::string unit = "realistic";
  /// "image": the camera's feature tracker follows corners in the rendered images; "projection":
  /// tracks made by projecting the scene's landmarks with Gaussian pixel noise.
  std::string tracker = "image";
  std::string device_list;
  /// A recording in the ASL folder layout (the folder holding mav0/) to play instead of the
  /// scene (the device's "dataset" key); `board` then names the board it poses as (empty: the
  /// device's default for recordings). The run ends with the recording.
  std::string dataset;
  /// The device's imu_stall and camera_stall keys for the recording ("START:SECONDS", s of
  /// recording time; empty: none).
  std::string imu_stall, camera_stall;
  /// Existing directory for the device's ground-truth file ("groundtruth_device.tum").
  std::string output_dir;
  /// Model file of the keypoint network (the node's "blob_path"); empty: the camera's feature
  /// tracker.
  std::string blob_path;
  /// The node's "estimate_camera_extrinsics" and "estimate_time_offset".
  bool estimate_camera_extrinsics = false;
  bool estimate_time_offset = false;
  /// Host seconds between progress lines on standard output; <= 0: none.
  double progress_period = 5.0;
  /// Print each change of level of a health status (the node's "/diagnostics") on standard
  /// output as it arrives. The changes are written to `output_dir`/diagnostics.txt either way.
  bool print_diagnostics = false;
  /// Seconds of scene between lines with the process's memory (resident set) on standard
  /// output; <= 0: none. Memory is sampled every host second regardless (`rss`).
  double rss_print_period = 0.0;
  /// Where the robot body "base_link" holds the camera body "oak_base_frame" (published as a
  /// static transform, as a robot description would): camera origin in the body frame (m)
  /// and pitch about the body's y axis (rad; positive tilts the camera's view down).
  Eigen::Vector3d camera_mount_translation = Eigen::Vector3d(0.1, 0.0, 0.2);
  double camera_mount_pitch = 0.0872664625997165;  // 5 degrees
};

/// Resident memory of this process (node, device simulation and the run's own recordings).
struct MemorySample {
  double host_time = 0.0;   ///< s since the node was created
  double scene_time = 0.0;  ///< s of IMU stream published so far
  double rss_mb = 0.0;      ///< VmRSS
  /// Memory the run's own recordings (stamps and odometry poses) fill at that point, MB: part
  /// of the resident set that is not the node's (about 70 bytes per IMU sample).
  double recordings_mb = 0.0;
};

/// VmRSS and VmHWM of this process (MB) from /proc/self/status; 0 where unavailable.
double resident_memory_mb();
double peak_resident_memory_mb();

/// What the simulated camera's two streams did during the run (counted by the camera
/// simulation; `known` is false where that is not available).
struct DeviceStreamCounts {
  bool known = false;
  std::uint64_t camera_sent = 0;     ///< frame groups taken by the link to the host
  std::uint64_t camera_dropped = 0;  ///< dropped at the link: the host had not taken the last
  std::uint64_t camera_skipped = 0;  ///< never rendered: the simulation fell behind
  std::uint64_t imu_sent = 0;        ///< IMU batches taken by the link
  std::uint64_t imu_dropped = 0;     ///< IMU batches dropped at the link
};

/// A health status of the node at a change of its level (or at its first report).
struct DiagnosticChange {
  double time = 0.0;  ///< the array's stamp: the node's clock (s), as the odometry's stamps
  std::string name;   ///< "<node name>: <task>"
  std::string level;  ///< "OK", "WARN", "ERROR" or "STALE"
  std::string message;
};

struct SimulatedRunResult {
  /// "odom" messages: pose of base_link in the odometry frame, stamped with the node's host
  /// time (s).
  Trajectory odometry;
  /// Pose of base_link in the scene's z-up world frame for every IMU message the node
  /// published, stamped with that message's host time (the odometry of the same IMU sample
  /// carries the same stamp).
  Trajectory groundtruth;
  std::size_t imu_messages = 0;
  double imu_span = 0.0;  ///< s from the first to the last IMU message
  /// Longest interval between consecutive IMU messages (s). The device sends every 5 ms; a
  /// much longer gap means the node's IMU queue overflowed while its thread was held up.
  double longest_imu_gap = 0.0;
  /// Frame groups the node handled ("left/camera_info" messages; one per group) and the span
  /// of their stamps (s): a frame rate well below the camera's 20 Hz means the machine did
  /// not keep up and the device dropped frames.
  std::size_t frame_messages = 0;
  double frame_span = 0.0;
  /// s from the first IMU message to the first odometry message (< 0: no odometry).
  double first_odometry_delay = -1.0;
  /// IMU messages without a ground-truth sample of the same device time.
  std::size_t unmatched_imu_messages = 0;
  /// Samples the device sent from the first to the last one published on "imu", and of those
  /// the ones that never reached "imu" (lost between the device and the publisher).
  std::size_t imu_samples_sent = 0;
  std::size_t imu_samples_missed = 0;
  /// Samples the device sent before the first one published.
  std::size_t imu_samples_before_first = 0;
  /// All samples the device made during the run (its ground-truth rows).
  std::size_t imu_samples_generated = 0;
  /// Longest interval between consecutive odometry messages after the first (s of stamps).
  double longest_odometry_gap = 0.0;
  /// The same in IMU messages: the most IMU messages published from one odometry message to
  /// the next (1 when every sample got its odometry). Unlike the stamps, this counts device
  /// samples also when the device clock runs faster than the host's (`speed`), where the
  /// node's stamps no longer follow the device clock. IMU samples that never reached "imu" are
  /// not counted (see `imu_samples_missed`).
  std::size_t longest_odometry_gap_imu_messages = 0;
  DeviceStreamCounts device_streams;
  /// Every change of level of the node's health statuses, in order of arrival (also in
  /// `output_dir`/diagnostics.txt).
  std::vector<DiagnosticChange> diagnostics;
  /// Memory, sampled every host second while the node ran; peak (VmHWM) and current resident
  /// set just before the node was destroyed (MB).
  std::vector<MemorySample> memory;
  double peak_rss_mb = 0.0;
  double end_rss_mb = 0.0;
  /// Host seconds from the start of the run loop to its end, and that of destroying the node
  /// (closing the device, ending its threads).
  double run_wall_seconds = 0.0;
  double shutdown_wall_seconds = 0.0;
  /// The ground truth follows one point, not a pose (a recording's position track, e.g. a
  /// prism): `groundtruth` holds that point's positions (orientation identity) and `odometry`
  /// the same point carried along by the estimated body pose.
  bool position_only = false;
  /// The device had no ground truth to give (a recording without one): `groundtruth` is empty,
  /// the counts derived from it are 0, and `no_groundtruth_reason` says why.
  bool no_groundtruth = false;
  std::string no_groundtruth_reason;
  bool interrupted = false;  ///< ended by SIGINT/SIGTERM (rclcpp shut down)
  std::string device_list;   ///< ZORVEX_SIM_DEVICES as used
};

/// Runs the node until the scene ends, its IMU stream stops, or ROS 2 shuts down; rclcpp must
/// be initialised. Sets ZORVEX_SIM_DEVICES for the node. Throws std::runtime_error when the node
/// cannot be created or publishes no IMU data, or when the ground truth is missing or does not
/// match the IMU stream (a recording that has none is not an error: see `no_groundtruth`); the
/// node's construction exceptions are passed on.
SimulatedRunResult run_node_on_simulated_camera(const SimulatedRunOptions& options);

}  // namespace zorvex_tools

#endif  // ZORVEX_TOOLS_SIMULATED_NODE_RUN_HPP
