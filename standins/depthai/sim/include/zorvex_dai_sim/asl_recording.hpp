#pragma once
// A recording of the simulated camera in the ASL folder layout (zorvex_sim/asl_dataset.hpp), as
// a stereo rig with raw (distorted, unrectified) cameras and an IMU would record it.
//
// The camera is the unit the simulated device with the same board, seed and unit setting is
// (device_rig): its raw mono cameras sit where that unit's are (the rectified pair's axes
// rotated back by the factory's rectification rotations, at the true camera centres), and the
// IMU is mounted as that unit's truly is. The recording's body frame is the IMU (imu0 T_BS is
// the identity), so the ground truth is the IMU's pose in the scene's z-up world frame.

#include <array>
#include <cstdint>
#include <string>

#include "zorvex_sim/asl_dataset.hpp"
#include "zorvex_sim/simulator.hpp"

namespace zorvex_dai_sim {

struct AslRecordingOptions {
  /// "room_walk", "room_walk_moving", "room_walk_stops", or the path of a EuRoC or TUM pose file.
  std::string scene = "room_walk";
  std::uint64_t seed = 1;
  /// s of recording from the start of the motion; <= 0: all of a pose file (60 s of a built-in
  /// scene).
  double duration = 20.0;
  double camera_rate = 20.0;  ///< Hz, both cameras
  double imu_rate = 200.0;    ///< Hz
  /// Board geometry of the drawn camera (baseline, IMU mounting), as the device's `board` key.
  std::string board = "DM9098";
  /// A unit drawn within factory tolerances (device unit=realistic), or the drawing exactly.
  bool realistic_unit = true;
  int width = 752, height = 480;  ///< raw image size, pixels
  /// Raw lens, radial-tangential (k1, k2, p1, p2), the same for both cameras.
  std::array<double, 4> distortion = {-0.28, 0.074, 2e-4, 2e-5};
  /// true: a prism's positions (leica0) instead of the IMU's poses as ground truth.
  bool position_groundtruth = false;
};

/// Where the prism of a position-only ground truth sits in the body (IMU) frame, m.
inline constexpr std::array<double, 3> kAslPrismInBody = {0.07, -0.02, -0.12};

/// Writes the recording of `scene` under dir (dir/mav0/...; `options.scene` is not used) and
/// returns what it wrote: the calibration, the image list (paths of the written files), the IMU
/// readings and the ground truth. Images are rendered while they are written, one at a time.
/// Deterministic for a seed. Throws std::invalid_argument for out-of-range options and
/// std::runtime_error when a file cannot be written.
zorvex_sim::AslDataset record_asl_dataset(const std::string& dir, const zorvex_sim::Scene& scene,
                                          const AslRecordingOptions& options);

/// The same for the scene `options.scene` names (built as the simulated device builds it).
zorvex_sim::AslDataset record_asl_dataset(const std::string& dir,
                                          const AslRecordingOptions& options);

}  // namespace zorvex_dai_sim
