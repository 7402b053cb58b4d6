/*
 * Loads timestamped poses from text into one in-memory form and writes them back as TUM text.
 * Reading accepts two line layouts, told apart line by line, and brings both to seconds, unit
 * quaternions and ascending time. The association step in the evaluation code searches by time and
 * depends on that order. Malformed input raises an error that carries the path and line number, so
 * a trajectory is returned whole or not at all.
 */
#include "zorvex_tools/trajectory.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace zorvex_tools {

// The quaternion must have unit length for this to be a rigid transform; read_trajectory
// normalises each one it loads.
Eigen::Isometry3d StampedPose::transform() const {
  Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
  T.linear() = orientation.toRotationMatrix();
  T.translation() = position;
  return T;
}

namespace {

std::vector<double> parse_numbers(std::string line, bool comma_separated) {
  if (comma_separated) std::replace(line.begin(), line.end(), ',', ' ');
  std::istringstream in(line);
  std::vector<double> values;
  std::string token;
  while (in >> token) {
    std::size_t used = 0;
    double value = 0.0;
    try {
      value = std::stod(token, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // stod stops at the first character it can't use, so "1.5abc" gives used 3 against size 6 and
    // is rejected. The finite test is needed because stod accepts "nan" and "inf".
    if (used != token.size() || !std::isfinite(value)) {
      throw std::runtime_error("not a finite number: '" + token + "'");
    }
    values.push_back(value);
  }
  return values;
}

}  // namespace

Trajectory read_trajectory(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open trajectory file " + path);
  Trajectory trajectory;
  std::string line;
  int line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    // Counting "\r" as blank lets empty lines in files with Windows line endings be skipped.
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const bool euroc = line.find(',') != std::string::npos;
    std::vector<double> v;
    try {
      v = parse_numbers(line, euroc);
    } catch (const std::exception& e) {
      throw std::runtime_error(path + ":" + std::to_string(line_number) + ": " + e.what());
    }
    // Comma-separated rows may carry further columns, which are parsed but ignored;
    // space-separated rows must have exactly eight.
    if ((euroc && v.size() < 8) || (!euroc && v.size() != 8)) {
      throw std::runtime_error(path + ":" + std::to_string(line_number) +
                               ": expected 't x y z qx qy qz qw' (TUM) or 't_ns,x,y,z,qw,qx,qy,qz' "
                               "(EuRoC), got " +
                               std::to_string(v.size()) + " values");
    }
    StampedPose pose;
    pose.position = Eigen::Vector3d(v[1], v[2], v[3]);
    if (euroc) {
      pose.timestamp = v[0] * 1e-9;
      // Eigen's constructor takes w first, which is the order of this layout; the other layout
      // stores w last, hence v[7] in front there.
      pose.orientation = Eigen::Quaterniond(v[4], v[5], v[6], v[7]);
    } else {
      pose.timestamp = v[0];
      pose.orientation = Eigen::Quaterniond(v[7], v[4], v[5], v[6]);
    }
    const double norm = pose.orientation.norm();
    if (norm < 1e-6) {
      throw std::runtime_error(path + ":" + std::to_string(line_number) + ": zero quaternion");
    }
    pose.orientation.coeffs() /= norm;
    trajectory.push_back(pose);
  }
  // Poses with equal timestamps keep their file order.
  std::stable_sort(
      trajectory.begin(), trajectory.end(),
      [](const StampedPose& a, const StampedPose& b) { return a.timestamp < b.timestamp; });
  return trajectory;
}

void write_tum(const std::string& path, const Trajectory& trajectory) {
  std::ofstream out(path);
  if (!out) throw std::runtime_error("cannot write trajectory file " + path);
  out << "# timestamp[s] x y z qx qy qz qw (position of the body in the world [m], Hamilton "
         "quaternion body to world)\n";
  // With fixed, the precision counts digits after the point. Without it, nine significant digits
  // would turn 1403636579.76 into 1.40363658e+09.
  out << std::fixed;
  for (const StampedPose& p : trajectory) {
    const Eigen::Quaterniond& q = p.orientation;
    out << std::setprecision(9) << p.timestamp << ' ' << p.position.x() << ' ' << p.position.y()
        << ' ' << p.position.z() << ' ' << q.x() << ' ' << q.y() << ' ' << q.z() << ' ' << q.w()
        << '\n';
  }
  if (!out) throw std::runtime_error("failed writing trajectory file " + path);
}

}  // namespace zorvex_tools
