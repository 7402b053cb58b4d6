#ifndef ZORVEX_SIM_SESSION_HPP
#define ZORVEX_SIM_SESSION_HPP

#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "zorvex_sim/imu_simulator.hpp"
#include "zorvex_sim/room.hpp"
#include "zorvex_sim/stereo_rig.hpp"
#include "zorvex_sim/track_simulator.hpp"

namespace zorvex_sim {

/// Sensor set-up of a session and how it was generated (calibration.yaml).
struct Calibration {
  /// The rig as its calibration describes it (StereoRig::calibrated() of the true rig).
  StereoRig rig;
  double imu_rate = 200.0;    ///< Hz
  double camera_rate = 20.0;  ///< Hz
  double gravity = 9.795;     ///< m/s^2, along -z of G
  ImuNoise imu_noise;         ///< densities the readings were generated with
  double pixel_noise = 1.0;   ///< px
  std::uint64_t seed = 0;
  std::string source;  ///< scenario name or trajectory file
};

/// The unit's true camera-IMU geometry and clock offset (groundtruth_calibration.yaml).
struct CalibrationTruth {
  StereoRig rig;  ///< true placement: rig.R_ItoC(), rig.p_IinC(cam), rig.unit.time_offset
};

/// True state of the IMU at one reading's timestamp.
struct GroundTruthSample {
  double timestamp = 0.0;  ///< s
  /// JPL quaternion q_GtoI (x, y, z, w), w >= 0: its matrix maps G-coordinates into I. The same
  /// four numbers are the Hamilton quaternion of the body-to-world rotation.
  Eigen::Vector4d q_GtoI = Eigen::Vector4d(0, 0, 0, 1);
  Eigen::Vector3d p_IinG = Eigen::Vector3d::Zero();      ///< m
  Eigen::Vector3d v_IinG = Eigen::Vector3d::Zero();      ///< m/s
  Eigen::Vector3d bias_gyro = Eigen::Vector3d::Zero();   ///< rad/s
  Eigen::Vector3d bias_accel = Eigen::Vector3d::Zero();  ///< m/s^2
};

/// A rendered depth image of one frame (CV_16UC1, millimetres, 0 = no depth).
struct DepthImage {
  std::size_t frame = 0;  ///< index into Session::frames
  cv::Mat depth;
};

/// Everything one simulated recording holds.
struct Session {
  Calibration calibration;
  std::vector<ImuSample> imu;
  std::vector<SimFrame> frames;
  std::vector<GroundTruthSample> ground_truth;  ///< one per IMU reading, same timestamps
  std::vector<Landmark> landmarks;
  std::vector<DepthImage> depth_images;  ///< optional, only some frames
  /// True geometry (sessions written without it read back the calibration's rig).
  CalibrationTruth truth;
};

/// Writes the session into `directory` (created if missing) in the format of SESSION_FORMAT.md.
/// Throws std::runtime_error when a file cannot be written.
void write_session(const Session& session, const std::string& directory);

/// Reads a session written by write_session (depth images are not loaded). Throws
/// std::runtime_error naming the file and line for missing files and malformed content.
Session read_session(const std::string& directory);

}  // namespace zorvex_sim

#endif  // ZORVEX_SIM_SESSION_HPP
