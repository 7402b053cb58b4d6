#pragma once
// Recordings in the ASL folder layout (the layout of the EuRoC MAV recordings):
//
//   DIR/mav0/cam0/sensor.yaml, DIR/mav0/cam0/data.csv, DIR/mav0/cam0/data/<t>.png   left camera
//   DIR/mav0/cam1/...                                                                right camera
//   DIR/mav0/imu0/sensor.yaml, DIR/mav0/imu0/data.csv                                IMU
//   DIR/mav0/state_groundtruth_estimate0/data.csv   ground-truth pose (optional), or
//   DIR/mav0/leica0/sensor.yaml + data.csv          ground-truth position of a prism (optional)
//
// Times are integer nanoseconds. Each sensor.yaml holds T_BS, the sensor's pose in the
// recording's body frame S -> B (4 x 4, row-major), and its rate; a camera's also holds its
// resolution, pinhole intrinsics [fu, fv, cu, cv] (pixels) and distortion. IMU rows are
// gyroscope (rad/s) then accelerometer (m/s^2) in the IMU's own axes. Ground-truth poses are
// the body frame B in a gravity-aligned world frame R (z up), quaternions Hamilton (w, x, y, z).

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core.hpp>

namespace zorvex_sim {

/// A folder that does not hold a readable recording. The message names the file (and the line,
/// for a row or key that is wrong) and what is wrong with it.
class AslFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// One camera's sensor.yaml.
struct AslCameraCalibration {
  Eigen::Isometry3d T_BS = Eigen::Isometry3d::Identity();  ///< camera optical frame -> body
  double rate_hz = 0.0;
  int width = 0, height = 0;
  double fu = 0.0, fv = 0.0, cu = 0.0, cv = 0.0;  ///< pixels
  /// "radial-tangential" (k1, k2, p1, p2) or "equidistant" (fisheye k1, k2, k3, k4).
  std::string distortion_model = "radial-tangential";
  std::vector<double> distortion = {0.0, 0.0, 0.0, 0.0};
};

struct AslImage {
  std::int64_t timestamp_ns = 0;
  std::string path;  ///< the PNG file (the folder's path joined with the row's file name)
};

struct AslCamera {
  AslCameraCalibration calibration;
  std::vector<AslImage> images;  ///< strictly increasing times
};

struct AslImuSample {
  std::int64_t timestamp_ns = 0;
  Eigen::Vector3d gyro = Eigen::Vector3d::Zero();   ///< rad/s, IMU axes
  Eigen::Vector3d accel = Eigen::Vector3d::Zero();  ///< m/s^2, IMU axes
};

struct AslImu {
  Eigen::Isometry3d T_BS = Eigen::Isometry3d::Identity();  ///< IMU -> body
  double rate_hz = 0.0;
  /// Continuous-time noise densities from sensor.yaml (0 where the file has none).
  double gyroscope_noise_density = 0.0;      ///< rad/s/sqrt(Hz)
  double gyroscope_random_walk = 0.0;        ///< rad/s^2/sqrt(Hz)
  double accelerometer_noise_density = 0.0;  ///< m/s^2/sqrt(Hz)
  double accelerometer_random_walk = 0.0;    ///< m/s^3/sqrt(Hz)
  std::vector<AslImuSample> samples;         ///< strictly increasing times
};

struct AslGroundTruthSample {
  std::int64_t timestamp_ns = 0;
  Eigen::Vector3d position = Eigen::Vector3d::Zero();  ///< m, world frame R
  /// Body -> world; identity when the ground truth has positions only.
  Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();
};

struct AslGroundTruth {
  /// false for a position track (leica0): `position` is then the tracked point, which sits at
  /// `T_BS.translation()` in the body frame.
  bool has_orientation = true;
  Eigen::Isometry3d T_BS = Eigen::Isometry3d::Identity();
  std::vector<AslGroundTruthSample> samples;  ///< strictly increasing times
};

struct AslDataset {
  std::string mav0;  ///< the folder holding cam0, cam1, imu0, ...
  AslCamera cam0, cam1;
  AslImu imu;
  std::optional<AslGroundTruth> groundtruth;
};

struct AslReadOptions {
  /// An image file listed in data.csv must exist. Off: the lists are taken as they are, and
  /// whoever reads the images decides what a missing one means (a player drops that frame).
  bool require_image_files = true;
};

/// Reads the recording in `dir` (the folder holding mav0/, or mav0/ itself): both cameras'
/// calibration and image lists, the IMU's calibration and readings, and the ground truth when
/// there is one (state_groundtruth_estimate0 preferred over leica0). Image files are checked to
/// exist (unless `options` say otherwise) but not read. Throws AslFormatError for a missing file
/// or key, a row that does not parse, times that do not increase, image lists of the two cameras
/// that differ in count or times, or values out of range (non-positive rates, sizes or focal
/// lengths; a T_BS whose rotation is not one).
AslDataset read_asl_dataset(const std::string& dir, const AslReadOptions& options = {});

/// The image as 8-bit grey (a colour file is converted). Throws AslFormatError naming the file
/// when it cannot be read or its size differs from the camera's resolution.
cv::Mat read_asl_image(const AslImage& image, const AslCameraCalibration& calibration);

/// Writes `data` in the layout above under `dir` (creating dir/mav0/...; existing files are
/// replaced). Image files are named "<timestamp>.png" whatever `path` holds; `image(camera,
/// index)` gives the 8-bit grey image of data.cam<camera>.images[index]. Ground truth with
/// orientation goes to state_groundtruth_estimate0, a position track to leica0. Throws
/// std::runtime_error naming the file that cannot be written.
void write_asl_dataset(const std::string& dir, const AslDataset& data,
                       const std::function<cv::Mat(int camera, std::size_t index)>& image);

}  // namespace zorvex_sim
