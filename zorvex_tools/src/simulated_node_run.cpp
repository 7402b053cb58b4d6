/*
 * Runs the perception node in this process on a simulated camera and gathers what is needed to
 * judge it: odometry, stamps, health changes, memory, stream counts and a ground truth on the
 * node's clock. The run passes the device description through an environment variable, publishes
 * the camera mounting, subscribes, and then creates the node, in that order. One loop spins both
 * nodes until the scene, the IMU stream or a time limit ends it. Destroying the node completes the
 * ground-truth file, which is then read, matched with the received IMU stamps and turned into body
 * poses.
 */
#include "zorvex_tools/simulated_node_run.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <Eigen/Geometry>

#include "diagnostic_msgs/msg/diagnostic_array.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "nav_msgs/msg/odometry.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/camera_info.hpp"
#include "sensor_msgs/msg/imu.hpp"
#include "tf2/exceptions.h"
#include "tf2_ros/buffer.h"
#include "tf2_ros/static_transform_broadcaster.h"
#include "tf2_ros/transform_listener.h"
#include "zorvex_perception/node_health.hpp"
#include "zorvex_perception/zorvex_perception_node.hpp"
#ifdef ZORVEX_HAVE_SIM_LINK_TOTALS
#include "zorvex_dai_sim/groundtruth_writer.hpp"
#include "zorvex_dai_sim/link_stream.hpp"
#endif

namespace zorvex_tools {

namespace {

constexpr const char* kBodyFrame = "base_link";
constexpr const char* kCameraFrame = "oak_base_frame";
constexpr const char* kImuFrame = "oak_imu_frame";

// A double near 1.7e9 s resolves about 0.24 microseconds, so the last digits of a nanosecond stamp
// are lost. Equal stamps still give equal doubles, which the odometry-to-IMU lookup below relies
// on.
double seconds(const builtin_interfaces::msg::Time& stamp) {
  return static_cast<double>(stamp.sec) + 1e-9 * static_cast<double>(stamp.nanosec);
}

// Up to 12 significant digits without trailing zeros: 60.0 becomes "60" and 0.25 stays "0.25".
std::string number(double value) {
  std::ostringstream out;
  out.precision(12);
  out << value;
  return out.str();
}

/// ZORVEX_SIM_DEVICES for the run: the options' device, or the given list whose first device
/// gets the ground-truth key unless it has one. `groundtruth_path` is the default file and
/// becomes the one the device writes.
std::string device_list_for(const SimulatedRunOptions& o, std::string& groundtruth_path) {
  // A dataset wins over a given device list, which is then ignored.
  if (!o.dataset.empty())
    return "dataset=" + o.dataset + (o.board.empty() ? "" : ",board=" + o.board) +
           (o.imu_stall.empty() ? "" : ",imu_stall=" + o.imu_stall) +
           (o.camera_stall.empty() ? "" : ",camera_stall=" + o.camera_stall) +
           ",groundtruth=" + groundtruth_path;
  if (!o.device_list.empty()) {
    // Without a ';' this is npos, and substr then takes the whole list as the first device.
    const std::size_t end = o.device_list.find(';');
    std::string first = o.device_list.substr(0, end);
    const std::size_t key = first.find("groundtruth=");
    if (key != std::string::npos) {
      const std::size_t from = key + std::string("groundtruth=").size();
      // The value runs to the next comma or to the end of the entry; for the latter the count is
      // huge and substr clips it. With the blanks trimmed below, "groundtruth= /tmp/a.tum ,seed=1"
      // yields "/tmp/a.tum".
      std::string path = first.substr(from, first.find(',', from) - from);
      path.erase(0, path.find_first_not_of(" \t"));
      path.erase(path.find_last_not_of(" \t") + 1);
      groundtruth_path = path;
      return o.device_list;
    }
    // A blank first entry gets no comma, so the entry does not begin with an empty field. For
    // example "seed=1;seed=2" becomes "seed=1,groundtruth=<path>;seed=2".
    first += (first.find_first_not_of(" \t") == std::string::npos ? "" : ",");
    first += "groundtruth=" + groundtruth_path;
    return end == std::string::npos ? first : first + o.device_list.substr(end);
  }
  return "board=" + o.board + ",scene=" + o.scene + ",seed=" + std::to_string(o.seed) +
         ",duration=" + number(o.duration) + ",speed=" + number(o.speed) + ",unit=" + o.unit +
         ",tracker=" + o.tracker + ",groundtruth=" + groundtruth_path;
}

/// Pairs every IMU message (host stamp) with the ground-truth row of the same sample (device
/// stamp). The node stamps a sample with device time + an offset that its real-time clock
/// low-passes, so consecutive offsets differ by far less than a sample period: the offset of
/// the previous pair predicts the next. The first pair is the one whose offset explains the
/// most of the first IMU messages (the device may have sent samples before the node listened).
/// Returns, per IMU message, the index of its row or -1.
std::vector<long> match_stamps(const std::vector<double>& host, const Trajectory& device) {
  std::vector<long> match(host.size(), -1);
  // At least two rows are needed to measure a sample period; otherwise every message stays
  // unmatched.
  if (host.empty() || device.size() < 2) return match;
  std::vector<double> steps;
  for (std::size_t j = 1; j < std::min<std::size_t>(device.size(), 201); ++j)
    steps.push_back(device[j].timestamp - device[j - 1].timestamp);
  // The median of up to 200 steps gives the sample period, so a few gaps or irregular stamps at
  // the start do not distort the tolerance.
  std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
  // Below half a period, so with evenly spaced rows a message can be within reach of only one of
  // them. Rows 5 ms apart give 1.5 ms.
  const double tolerance = 0.3 * steps[steps.size() / 2];

  // One pass with a start offset; returns the number of matched messages among the first
  // `limit` and fills `out` when given.
  auto pass = [&](double offset, std::size_t limit, std::vector<long>* out) {
    std::size_t matched = 0, j = 0;
    for (std::size_t k = 0; k < std::min(limit, host.size()); ++k) {
      const double want = host[k] - offset;
      // Moves to the last row at or before the wanted time; the nearest row is then this one or
      // the next. `j` only moves forward, so both lists must be in time order.
      while (j + 1 < device.size() && device[j + 1].timestamp <= want)
        ++j;
      std::size_t best = j;
      if (j + 1 < device.size() &&
          std::abs(device[j + 1].timestamp - want) < std::abs(device[j].timestamp - want))
        best = j + 1;
      if (std::abs(device[best].timestamp - want) <= tolerance) {
        ++matched;
        // Each match renews the offset, which lets the pairing follow a slow drift far beyond the
        // tolerance. A message without a match leaves the offset as it was.
        offset = host[k] - device[best].timestamp;
        if (out) (*out)[k] = static_cast<long>(best);
        // Continuing after the used row keeps rows unique and their indices rising; the count of
        // sent samples at the end of the run depends on that order.
        j = best + 1;
        if (j >= device.size()) break;
      }
    }
    return matched;
  };
  std::size_t best_count = 0;
  double best_offset = 0.0;
  // Tries each of the first 400 rows as the partner of the first message and scores the resulting
  // offset on the first 200 messages.
  for (std::size_t j0 = 0; j0 < std::min<std::size_t>(device.size(), 400); ++j0) {
    const double offset = host.front() - device[j0].timestamp;
    const std::size_t count = pass(offset, 200, nullptr);
    // The strict comparison keeps the earliest row when several explain equally many messages.
    if (count > best_count) best_count = count, best_offset = offset;
  }
  // An offset that explains less than half of the tested messages is not believed: with 200 or
  // more messages at least 100 must match, else all entries stay -1.
  if (best_count * 2 < std::min<std::size_t>(host.size(), 200)) return match;
  pass(best_offset, host.size(), &match);
  return match;
}

/// One line of diagnostics.txt: the fields' own tabs and line breaks become spaces.
std::string one_field(std::string text) {
  // Tabs separate the fields and line breaks the records, so either one inside a name or message
  // would break the layout.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return text;
}

/// A "Vm...:   1234 kB" line of /proc/self/status, in MB; 0 when absent.
double status_field_mb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    // The colon in the key keeps a longer field name with the same beginning from matching. atof
    // skips the padding and stops at the unit: "204800 kB" gives 200 MB.
    if (line.compare(0, key.size(), key) == 0) return std::atof(line.c_str() + key.size()) / 1024.0;
  }
  return 0.0;
}

/// The simulated camera's counts of its streams "camera" and "imu" so far in this process.
DeviceStreamCounts device_stream_totals() {
  // These totals only grow, so a run takes the difference of two readings. `known` is set here
  // only when the simulator's totals are compiled in.
  DeviceStreamCounts c;
#ifdef ZORVEX_HAVE_SIM_LINK_TOTALS
  const auto camera = zorvex_dai_sim::LinkStream::totals("camera");
  const auto imu = zorvex_dai_sim::LinkStream::totals("imu");
  c.known = true;
  c.camera_sent = camera.sent;
  c.camera_dropped = camera.dropped;
  c.camera_skipped = camera.skipped;
  c.imu_sent = imu.sent;
  c.imu_dropped = imu.dropped;
#endif
  return c;
}

}  // namespace

double resident_memory_mb() {
  return status_field_mb("VmRSS");
}
// VmHWM is the high-water mark of the whole process, so memory used before a run, or by an earlier
// run, counts too.
double peak_resident_memory_mb() {
  return status_field_mb("VmHWM");
}

// Blocks until the run is over and needs an initialised rclcpp. The subscription callbacks write
// into locals of this function by reference, so they may only be spun while it is active.
SimulatedRunResult run_node_on_simulated_camera(const SimulatedRunOptions& options) {
  if (options.output_dir.empty()) throw std::runtime_error("no output directory given");
  if (!rclcpp::ok()) throw std::runtime_error("rclcpp is not initialised");
  std::string groundtruth_path = options.output_dir + "/groundtruth_device.tum";
  SimulatedRunResult result;
  // May replace groundtruth_path by the one in the list, so it has to come before the removal
  // below.
  result.device_list = device_list_for(options, groundtruth_path);
  // A stale file from an earlier run must not pass for this run's ground truth.
  std::remove(groundtruth_path.c_str());
  // Set before the node is constructed further down. It overwrites an existing value and stays set
  // in the process after the run.
  setenv("ZORVEX_SIM_DEVICES", result.device_list.c_str(), 1);

  // The robot description's part: base_link -> camera body, before the node looks it up.
  auto observer = std::make_shared<rclcpp::Node>("zorvex_run_observer");
  tf2_ros::StaticTransformBroadcaster mount_broadcaster(observer);
  {
    geometry_msgs::msg::TransformStamped mount;
    mount.header.stamp = observer->now();
    mount.header.frame_id = kBodyFrame;
    mount.child_frame_id = kCameraFrame;
    mount.transform.translation.x = options.camera_mount_translation.x();
    mount.transform.translation.y = options.camera_mount_translation.y();
    mount.transform.translation.z = options.camera_mount_translation.z();
    // A rotation about y: a positive pitch tips the camera's x axis towards the body's -z, so 0.1
    // rad turns it into about (0.995, 0, -0.0998).
    const Eigen::Quaterniond q(
        Eigen::AngleAxisd(options.camera_mount_pitch, Eigen::Vector3d::UnitY()));
    mount.transform.rotation.x = q.x();
    mount.transform.rotation.y = q.y();
    mount.transform.rotation.z = q.z();
    mount.transform.rotation.w = q.w();
    mount_broadcaster.sendTransform(mount);
  }

  // All subscriptions exist before the node does, so its first messages have a receiver. The deep
  // queues hold what arrives while nothing spins, as during the transform lookup below.
  std::vector<double> imu_stamps;
  auto imu_sub = observer->create_subscription<sensor_msgs::msg::Imu>(
      "imu", rclcpp::QoS(20000),
      [&](const sensor_msgs::msg::Imu& m) { imu_stamps.push_back(seconds(m.header.stamp)); });
  std::vector<double> frame_stamps;
  auto frame_sub = observer->create_subscription<sensor_msgs::msg::CameraInfo>(
      "left/camera_info", rclcpp::QoS(1000), [&](const sensor_msgs::msg::CameraInfo& m) {
        frame_stamps.push_back(seconds(m.header.stamp));
      });
  auto odom_sub = observer->create_subscription<nav_msgs::msg::Odometry>(
      "odom", rclcpp::QoS(20000), [&](const nav_msgs::msg::Odometry& m) {
        StampedPose p;
        p.timestamp = seconds(m.header.stamp);
        const auto& pose = m.pose.pose;
        p.position = Eigen::Vector3d(pose.position.x, pose.position.y, pose.position.z);
        // Eigen's constructor takes w first, unlike the x, y, z, w order of the message.
        p.orientation = Eigen::Quaterniond(pose.orientation.w, pose.orientation.x,
                                           pose.orientation.y, pose.orientation.z);
        result.odometry.push_back(p);
      });

  // The node's health: each change of a status's level, as it arrives.
  const std::string diagnostics_path = options.output_dir + "/diagnostics.txt";
  std::ofstream diagnostics_file(diagnostics_path, std::ios::trunc);
  // Without the file the run goes on (the changes are still in the result).
  if (!diagnostics_file)
    std::fprintf(stderr, "cannot write %s: health changes not recorded there\n",
                 diagnostics_path.c_str());
  std::unordered_map<std::string, unsigned char> levels;
  auto diagnostics_sub = observer->create_subscription<diagnostic_msgs::msg::DiagnosticArray>(
      "/diagnostics", rclcpp::QoS(100), [&](const diagnostic_msgs::msg::DiagnosticArray& array) {
        for (const auto& status : array.status) {
          const auto known = levels.find(status.name);
          // The first report of a name is recorded too, as it has no known level. The levels OK,
          // OK, WARN, OK give three entries, and a new message at an unchanged level gives none.
          if (known != levels.end() && known->second == status.level) continue;
          levels[status.name] = status.level;
          DiagnosticChange change;
          change.time = seconds(array.header.stamp);
          change.name = one_field(status.name);
          change.level = zorvex_perception::level_name(status.level);
          change.message = one_field(status.message);
          char time[32];
          std::snprintf(time, sizeof(time), "%.3f", change.time);
          // Flushed per change, so the file is up to date even when the run ends in an exception.
          diagnostics_file << time << '\t' << change.name << '\t' << change.level << '\t'
                           << change.message << '\n'
                           << std::flush;
          if (options.print_diagnostics) {
            std::printf("  health %s  %s  %s  %s\n", time, change.name.c_str(),
                        change.level.c_str(), change.message.c_str());
            std::fflush(stdout);
          }
          result.diagnostics.push_back(std::move(change));
        }
      });

  rclcpp::NodeOptions node_options;
  std::vector<rclcpp::Parameter> parameters = {
      rclcpp::Parameter("estimate_camera_extrinsics", options.estimate_camera_extrinsics),
      rclcpp::Parameter("estimate_time_offset", options.estimate_time_offset)};
  // Passed only when given, so an empty path does not override the node's own value.
  if (!options.blob_path.empty()) parameters.emplace_back("blob_path", options.blob_path);
  node_options.parameter_overrides(parameters);
  // Read before the node exists, so that the differences after shutdown cover this run alone.
  const DeviceStreamCounts streams_before = device_stream_totals();
  auto node = std::make_shared<zorvex_perception::ZorvexPerceptionNode>(node_options);

  // Body <- IMU from the transform tree, as the node looks it up.
  Eigen::Isometry3d T_BI = Eigen::Isometry3d::Identity();
  {
    // The listener spins in a thread of its own by default, which lets the lookup wait up to 5 s
    // although the executor is not running yet.
    tf2_ros::Buffer buffer(observer->get_clock());
    tf2_ros::TransformListener listener(buffer);
    geometry_msgs::msg::TransformStamped t;
    try {
      // Target frame first, source second: the result takes IMU coordinates to body coordinates.
      // TimePointZero asks for the latest transform available.
      t = buffer.lookupTransform(kBodyFrame, kImuFrame, tf2::TimePointZero,
                                 tf2::durationFromSec(5.0));
    } catch (const tf2::TransformException& e) {
      throw std::runtime_error(std::string("no transform ") + kBodyFrame + " <- " + kImuFrame +
                               ": " + e.what());
    }
    // Normalised because Isometry3d inverts by transposing, which is right only for a true
    // rotation; T_BI is inverted further down.
    T_BI.linear() = Eigen::Quaterniond(t.transform.rotation.w, t.transform.rotation.x,
                                       t.transform.rotation.y, t.transform.rotation.z)
                        .normalized()
                        .toRotationMatrix();
    T_BI.translation() = Eigen::Vector3d(t.transform.translation.x, t.transform.translation.y,
                                         t.transform.translation.z);
  }

  // Callbacks run on this thread inside spin_once, so the loop reads the recorded vectors without
  // a lock.
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(observer);
  executor.add_node(node);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto last_progress = start;
  auto last_imu_arrival = start;
  std::size_t seen_imu = 0;
  // A recording ends when its IMU stream does; it may wait for its frames to be prepared first.
  const bool recording = !options.dataset.empty();
  // options.duration describes the scene only when the device string was built from these options;
  // a given list or a recording has its own length.
  const bool known_duration = options.device_list.empty() && !recording;
  // Host time for the scene plus a minute: 60 s at speed 2 allows 90 s. The lower bound on speed
  // avoids a division by zero, and 1e9 s is in effect no limit.
  const double host_limit =
      recording ? 1e9 : options.duration / std::max(options.speed, 0.01) + 60.0;
  const double first_imu_limit = recording ? 600.0 : 20.0;
  // Host seconds without IMU messages that end the run: an IMU stall is silence on purpose.
  const std::size_t stall_colon = options.imu_stall.find(':');
  // The number after the colon is added to the usual 3 s: an imu_stall of "20:5" allows 8 s of
  // silence. Without a colon nothing is added.
  const double imu_quiet_limit = 3.0 + (recording && stall_colon != std::string::npos
                                            ? std::atof(options.imu_stall.c_str() + stall_colon + 1)
                                            : 0.0);
  const auto elapsed = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  std::string stop_reason;
  // One second in the past, so the first pass through the loop already takes a sample.
  auto last_memory_sample = start - std::chrono::seconds(1);
  double next_memory_print = 0.0;
  while (true) {
    // An interrupted run leaves the loop like a finished one: the node is shut down and the data
    // so far are evaluated.
    if (!rclcpp::ok()) {
      result.interrupted = true;
      stop_reason = "interrupted";
      break;
    }
    // Waits 50 ms at most, so the checks below run even when no message arrives.
    executor.spin_once(std::chrono::milliseconds(50));
    const auto now = Clock::now();
    // Arrival is judged by the message count and host time, not by the stamps, so a jump in the
    // stamps cannot fake or hide silence.
    if (imu_stamps.size() != seen_imu) seen_imu = imu_stamps.size(), last_imu_arrival = now;
    const double span = imu_stamps.empty() ? 0.0 : imu_stamps.back() - imu_stamps.front();
    if (elapsed(last_memory_sample, now) >= 1.0) {
      last_memory_sample = now;
      MemorySample m;
      m.host_time = elapsed(start, now);
      m.scene_time = span;
      m.rss_mb = resident_memory_mb();
      // By size, not capacity: the reserved tail of a vector is not resident until written.
      m.recordings_mb = static_cast<double>(imu_stamps.size() * sizeof(double) +
                                            frame_stamps.size() * sizeof(double) +
                                            result.odometry.size() * sizeof(StampedPose)) /
                        (1024.0 * 1024.0);
      result.memory.push_back(m);
      // The period counts scene time, not host time. The threshold starts at 0, so the first
      // sample prints at once; with a period of 10 the next line comes 10 s of scene later.
      if (options.rss_print_period > 0 && span >= next_memory_print) {
        next_memory_print = span + options.rss_print_period;
        std::printf(
            "  %6.1f s of scene  RSS %.1f MB (peak %.1f MB; the run's recordings %.1f MB)\n", span,
            m.rss_mb, peak_resident_memory_mb(), m.recordings_mb);
        std::fflush(stdout);
      }
    }
    if (options.progress_period > 0 && elapsed(last_progress, now) >= options.progress_period) {
      last_progress = now;
      if (result.odometry.empty()) {
        std::printf("  %6.1f s  %zu IMU messages  %zu frames  not initialized yet\n", span,
                    imu_stamps.size(), frame_stamps.size());
      } else {
        const Eigen::Vector3d& p = result.odometry.back().position;
        std::printf(
            "  %6.1f s  %zu IMU messages  %zu frames  %zu odometry  position (%.3f, %.3f, %.3f) "
            "m\n",
            span, imu_stamps.size(), frame_stamps.size(), result.odometry.size(), p.x(), p.y(),
            p.z());
      }
      std::fflush(stdout);
    }
    // The span from first to last stamp falls short of the scene's length by at least the final
    // sample period, hence the slack: a 60 s scene ends at 59.95 s.
    if (known_duration && span >= options.duration - 0.05) {
      stop_reason = "scene ended";
      break;
    }
    // Applies only once a first message has come; until then the longer first_imu_limit counts,
    // and passing that one is an error instead of a normal end.
    if (!imu_stamps.empty() && elapsed(last_imu_arrival, now) > imu_quiet_limit) {
      stop_reason = "IMU stream ended";
      break;
    }
    if (imu_stamps.empty() && elapsed(start, now) > first_imu_limit)
      throw std::runtime_error("the node published no IMU message within " +
                               number(first_imu_limit) + " s");
    if (elapsed(start, now) > host_limit) {
      stop_reason = "time limit";
      break;
    }
  }
  // Messages already queued still count.
  executor.spin_some();
  executor.remove_node(node);
  // Both readings come before the node is destroyed, so the final figure still includes its
  // memory.
  result.peak_rss_mb = peak_resident_memory_mb();
  result.end_rss_mb = resident_memory_mb();
  const auto stopped = Clock::now();
  result.run_wall_seconds = elapsed(start, stopped);
  // Closing the device ends its threads, so the ground-truth file is complete afterwards.
  node.reset();
  result.shutdown_wall_seconds = elapsed(stopped, Clock::now());
  // Read after the node is gone, when its device has stopped adding to the totals.
  const DeviceStreamCounts streams_after = device_stream_totals();
  result.device_streams.known = streams_after.known;
  result.device_streams.camera_sent = streams_after.camera_sent - streams_before.camera_sent;
  result.device_streams.camera_dropped =
      streams_after.camera_dropped - streams_before.camera_dropped;
  result.device_streams.camera_skipped =
      streams_after.camera_skipped - streams_before.camera_skipped;
  result.device_streams.imu_sent = streams_after.imu_sent - streams_before.imu_sent;
  result.device_streams.imu_dropped = streams_after.imu_dropped - streams_before.imu_dropped;
  if (options.progress_period > 0) std::printf("  stopped: %s\n", stop_reason.c_str());

  result.imu_messages = imu_stamps.size();
  if (!imu_stamps.empty()) result.imu_span = imu_stamps.back() - imu_stamps.front();
  // Starting at 1 leaves the gap at its initial value for zero or one message.
  for (std::size_t k = 1; k < imu_stamps.size(); ++k)
    result.longest_imu_gap = std::max(result.longest_imu_gap, imu_stamps[k] - imu_stamps[k - 1]);
  result.frame_messages = frame_stamps.size();
  if (!frame_stamps.empty()) result.frame_span = frame_stamps.back() - frame_stamps.front();
  if (!imu_stamps.empty() && !result.odometry.empty())
    result.first_odometry_delay = result.odometry.front().timestamp - imu_stamps.front();
  {
    // Odometry and IMU message of the same sample carry the same stamp (ns).
    std::unordered_map<std::int64_t, std::size_t> imu_index;
    imu_index.reserve(imu_stamps.size());
    // emplace keeps the first index when a stamp occurs twice.
    for (std::size_t k = 0; k < imu_stamps.size(); ++k)
      imu_index.emplace(std::llround(imu_stamps[k] * 1e9), k);
    long previous = -1;
    for (const StampedPose& p : result.odometry) {
      const auto it = imu_index.find(std::llround(p.timestamp * 1e9));
      if (it == imu_index.end()) continue;
      const long k = static_cast<long>(it->second);
      // Counts the step between IMU messages that have odometry: indices 10 and then 13 give 3,
      // while 1 means that none was left out. The test for a larger index also keeps a negative
      // difference out of the unsigned cast.
      if (previous >= 0 && k > previous)
        result.longest_odometry_gap_imu_messages = std::max(
            result.longest_odometry_gap_imu_messages, static_cast<std::size_t>(k - previous));
      previous = k;
    }
  }
  for (std::size_t k = 1; k < result.odometry.size(); ++k)
    result.longest_odometry_gap =
        std::max(result.longest_odometry_gap,
                 result.odometry[k].timestamp - result.odometry[k - 1].timestamp);

  // Possible only after node.reset() above, which completes the file. A read failure is rethrown
  // with the context of the run.
  Trajectory device;
  try {
    device = read_trajectory(groundtruth_path);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("no ground truth from the simulated camera: ") + e.what());
  }
  result.imu_samples_generated = device.size();
  // A position track: its tracked point, in the IMU frame, and through the mounting in the body.
  Eigen::Vector3d tracked_point_in_body = Eigen::Vector3d::Zero();
#ifdef ZORVEX_HAVE_SIM_LINK_TOTALS
  {
    std::ifstream in(groundtruth_path);
    const std::string note = zorvex_dai_sim::GroundTruthWriter::kPositionTrackNote;
    const std::string no_truth = zorvex_dai_sim::GroundTruthWriter::kNoTruthNote;
    // read_trajectory skips '#' lines, so the header is read again here for its notes. The scan
    // ends at the first line that is empty or not a comment.
    for (std::string line; std::getline(in, line) && !line.empty() && line[0] == '#';) {
      if (line.compare(0, no_truth.size(), no_truth) == 0) {
        result.no_groundtruth = true;
        result.no_groundtruth_reason = line.substr(line.find_first_not_of(' ', no_truth.size()));
      }
      if (line.compare(0, note.size(), note) != 0) continue;
      std::istringstream values(line.substr(note.size()));
      Eigen::Vector3d point_in_imu;
      if (!(values >> point_in_imu.x() >> point_in_imu.y() >> point_in_imu.z()))
        throw std::runtime_error("ground truth " + groundtruth_path + ": bad line '" + line + "'");
      result.position_only = true;
      // The point is fixed to the body, so one transform through the mounting serves for the whole
      // run.
      tracked_point_in_body = T_BI * point_in_imu;
    }
  }
#endif
  // Without a truth there is nothing to match: the stream figures and odometry are already filled
  // in, while the ground-truth list stays empty.
  if (result.no_groundtruth) return result;
  const std::vector<long> match = match_stamps(imu_stamps, device);
  const Eigen::Isometry3d T_IB = T_BI.inverse();
  long first_row = -1, last_row = -1;
  std::size_t matched = 0;
  for (std::size_t k = 0; k < imu_stamps.size(); ++k) {
    if (match[k] < 0) {
      ++result.unmatched_imu_messages;
      continue;
    }
    // Matched rows rise with the message index, so the first and last match bracket what was sent
    // while the observer was receiving.
    if (first_row < 0) first_row = match[k];
    last_row = match[k];
    ++matched;
    StampedPose p;
    // Takes the message's stamp instead of the device's, which puts ground truth and odometry on
    // the same clock.
    p.timestamp = imu_stamps[k];
    if (result.position_only) {
      // Only the position is known here, so the orientation keeps its identity default.
      p.position = device[static_cast<std::size_t>(match[k])].position;
    } else {
      // T_WB = T_WI * (T_BI)^-1: the body pose from the IMU pose and the mounting.
      const Eigen::Isometry3d T_WB = device[static_cast<std::size_t>(match[k])].transform() * T_IB;
      p.position = T_WB.translation();
      p.orientation = Eigen::Quaterniond(T_WB.linear()).normalized();
    }
    result.groundtruth.push_back(p);
  }
  if (result.position_only) {
    // The tracked point, carried by the estimated body pose.
    for (StampedPose& p : result.odometry) {
      // Needs the estimated orientation, so it must precede the reset to identity in the next
      // line. Afterwards the odometry describes the same point as the ground truth, with the
      // orientation left out on both sides.
      p.position += p.orientation * tracked_point_in_body;
      p.orientation = Eigen::Quaterniond::Identity();
    }
  }
  if (first_row >= 0) {
    // Every ground-truth row is one sample the device sent, in order.
    result.imu_samples_before_first = static_cast<std::size_t>(first_row);
    // Both ends count: rows 4 to 103 are 100 samples, and with 98 of them matched 2 were missed.
    // The std::min below keeps the unsigned subtraction from wrapping.
    result.imu_samples_sent = static_cast<std::size_t>(last_row - first_row + 1);
    result.imu_samples_missed =
        result.imu_samples_sent - std::min(result.imu_samples_sent, matched);
  }
  // With no IMU message at all there was nothing to match, so that case returns a result instead
  // of throwing.
  if (result.groundtruth.empty() && !imu_stamps.empty())
    throw std::runtime_error("the ground truth " + groundtruth_path +
                             " does not match the node's IMU messages");
  return result;
}

}  // namespace zorvex_tools
