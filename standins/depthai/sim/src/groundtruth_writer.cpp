/*
 * Writes a simulated device's true poses as a text table, one row per IMU sample, under a header
 * that names columns and units. The constructor opens and truncates the file, notes add comment
 * lines, and write() adds pose rows. All of them depend on good_: the first failure clears it
 * through fail(), is reported once on stderr, and turns later calls into no-ops, so a full disk
 * does not stop the simulation.
 */
#include "zorvex_dai_sim/groundtruth_writer.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <Eigen/Geometry>

namespace zorvex_dai_sim {

GroundTruthWriter::GroundTruthWriter(const std::string& path, const std::string& device)
    : path_(path), device_(device) {
  out_.open(path, std::ios::out | std::ios::trunc);
  if (!out_) {
    fail(std::strerror(errno));
    return;
  }
  good_ = true;
  out_ << "# true IMU pose per IMU sample of simulated device " << device
       << "\n# t [s, device clock] x y z [m, world z up] qx qy qz qw [Hamilton, IMU to world]\n";
  flush();
}

void GroundTruthWriter::note_position_track(const Eigen::Vector3d& point_in_imu) {
  if (!good_) return;
  char line[200];
  std::snprintf(line, sizeof line, "%s %.9g %.9g %.9g\n", kPositionTrackNote, point_in_imu.x(),
                point_in_imu.y(), point_in_imu.z());
  out_ << line;
  flush();
}

// Flushed at once, unlike pose rows, so the reason is on disk even if the process ends abruptly.
void GroundTruthWriter::note_no_truth(const std::string& why) {
  if (!good_) return;
  out_ << kNoTruthNote << ' ' << why << '\n';
  flush();
}

void GroundTruthWriter::write(std::int64_t device_ns, const Eigen::Matrix3d& R_ItoG,
                              const Eigen::Vector3d& p_IinG) {
  if (!good_) return;
  Eigen::Quaterniond q(R_ItoG);
  q.normalize();
  // q and -q are the same rotation; keeping qw non-negative gives each pose one sign.
  if (q.w() < 0) q.coeffs() = -q.coeffs();
  // Seconds printed from the integer nanoseconds, so the stamp is exact and matches the
  // consumer's integer device time digit for digit (device time is positive: an uptime).
  char line[256];
  // The fraction is padded to nine digits: 12000000345 ns prints as 12.000000345, where an
  // unpadded remainder would read 12.345.
  std::snprintf(line, sizeof line, "%" PRId64 ".%09" PRId64 " %.9f %.9f %.9f %.9f %.9f %.9f %.9f\n",
                device_ns / 1000000000, device_ns % 1000000000, p_IinG.x(), p_IinG.y(), p_IinG.z(),
                q.x(), q.y(), q.z(), q.w());
  // Rows stay in the stream's buffer, so a disk error may surface some rows later.
  out_ << line;
  if (!out_) fail("write failed");
}

void GroundTruthWriter::flush() {
  if (!good_) return;
  out_.flush();
  if (!out_) fail("write failed");
}

void GroundTruthWriter::fail(const char* what) {
  good_ = false;
  std::cerr << "[depthai] [error] simulated device " << device_
            << ": cannot write ground truth to '" << path_ << "': " << what << "; no ground truth"
            << std::endl;
}

}  // namespace zorvex_dai_sim
