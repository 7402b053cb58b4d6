#ifndef ZORVEX_PERCEPTION_DEVICE_GRAPH_HPP
#define ZORVEX_PERCEPTION_DEVICE_GRAPH_HPP

#include <cstdint>
#include <string>

#include <depthai/pipeline/Pipeline.hpp>

#include "zorvex_perception/board_profile.hpp"

namespace zorvex_perception {

/// Stream names of the two device outputs.
constexpr const char* kCameraStream = "camera";
constexpr const char* kImuStream = "imu";
/// Report rate of each IMU sensor in the graph (Hz): one accelerometer, gyroscope and
/// rotation-vector reading per sample.
constexpr std::uint32_t kImuRateHz = 200;

/// Builds the on-camera processing graph for a board (nothing is started).
///
/// The "camera" stream carries one synchronised group per frame (within 25 ms): "depth" (16-bit
/// depth aligned to the rectified left image), "left" (JPEG of the rectified left image), "rgb"
/// (JPEG of the colour camera, only on boards that stream it) and "feat" (tracked corners, or
/// the network output when `blob_path` is non-empty). The "imu" stream carries batches of
/// accelerometer (m/s^2), uncalibrated gyroscope (rad/s) and rotation-vector reports at 200 Hz.
///
/// A non-empty `blob_path` names a scrambled model file (see model_file.hpp); it is read and
/// descrambled here. Throws std::runtime_error("Cannot load blob, file doesn't exist.") when it
/// cannot be read, and passes on the SDK's errors for a model it rejects.
dai::Pipeline build_device_graph(const BoardProfile& profile, const std::string& blob_path);

}  // namespace zorvex_perception

#endif  // ZORVEX_PERCEPTION_DEVICE_GRAPH_HPP
