#pragma once
#include <cstdint>
#include <fstream>
#include <string>

#include <Eigen/Core>

namespace zorvex_dai_sim {

/// Writes the true pose of the simulated IMU for every IMU sample the device sends, so that a
/// consumer of the device's streams can be judged without access to the simulation itself.
///
/// Format: one TUM line per sample, "t x y z qx qy qz qw": t is the sample's device time in
/// seconds as a consumer derives it from the packet (the mean of the accelerometer and gyroscope
/// device stamps in integer nanoseconds, rounded toward zero), (x, y, z) the IMU origin in the
/// scene's z-up world frame in metres, and (qx, qy, qz, qw) the Hamilton quaternion of the
/// IMU-to-world rotation (p_W = R p_I), qw >= 0. Lines starting with '#' are comments.
///
/// A file that cannot be opened or written is reported once on standard error; the device then
/// runs on without ground truth.
class GroundTruthWriter {
 public:
  /// Starts the comment line that marks a position track (see note_position_track).
  static constexpr const char* kPositionTrackNote = "# position track; point in IMU [m]:";
  /// Starts the comment line that says there is no truth to write (see note_no_truth).
  static constexpr const char* kNoTruthNote = "# no ground truth:";

  /// Opens (truncates) `path`; `device` names the device in error messages.
  GroundTruthWriter(const std::string& path, const std::string& device);

  bool good() const { return good_; }

  /// Marks the file as a position track (a recording whose ground truth follows one point, a
  /// prism, rather than a pose): the lines that follow hold that point's position and no
  /// orientation (identity). The comment line gives the point's place in the IMU frame (m).
  void note_position_track(const Eigen::Vector3d& point_in_imu);
  /// Marks the file as holding no samples at all, for the reason given (a recording without
  /// ground truth), so that a reader can tell that from a device that wrote nothing yet.
  void note_no_truth(const std::string& why);
  /// One sample: device time (ns), R_ItoG and p_IinG.
  void write(std::int64_t device_ns, const Eigen::Matrix3d& R_ItoG, const Eigen::Vector3d& p_IinG);
  /// Hands the buffered lines to the file, so that a reader sees every sample sent so far.
  void flush();

 private:
  void fail(const char* what);

  std::string path_;
  std::string device_;
  std::ofstream out_;
  bool good_ = false;
};

}  // namespace zorvex_dai_sim
