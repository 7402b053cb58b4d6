#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "zorvex_sim/asl_dataset.hpp"
#include "zorvex_sim/stereo_rig.hpp"

namespace zorvex_dai_sim {

/// Why a recorded frame cannot be played; such a frame is dropped, as a camera drops one.
enum class FrameFault { kMissing, kWrongSize, kUnreadable };
constexpr int kFrameFaultKinds = 3;
/// "missing", "wrong size", "unreadable".
const char* fault_name(FrameFault fault);

/// An image of a recorded frame that cannot be played: its file (the recording's image path),
/// what is wrong with it, and the message "<file>: <why>".
class DamagedFrame : public zorvex_sim::AslFormatError {
 public:
  DamagedFrame(FrameFault fault, std::string file, std::string why);
  FrameFault fault() const { return fault_; }
  const std::string& file() const { return file_; }
  const std::string& why() const { return why_; }

 private:
  FrameFault fault_;
  std::string file_, why_;
};

/// A recording in the ASL folder layout (zorvex_sim/asl_dataset.hpp) seen as one of our camera
/// boards: what the device's calibration memory, its rectified outputs and its IMU stream hold
/// when the recording plays in place of the scene.
///
/// Frames. B is the board's body frame (x forward, y left, z up; its origin is the colour
/// camera's, which the board table places the IMU against), C the rectified left camera
/// (optical axes), I the recording's IMU and D the IMU axes the board table gives
/// (BoardProfile::R_BI). The recording fixes C and I relative to each other; B is chosen so that
/// the rectified cameras look along B's x axis (R_CtoB = P, the drawing's optical-to-body
/// rotation) and the IMU sits exactly where the board table puts it (t_BI). The readings are
/// then turned from I into D (p_D = R_DI p_I; a rotation only, so no lever-arm term), and the
/// calibration memory describes the recording's cameras in B: the node's model of the board
/// holds exactly, with the recording's own geometry.
class RecordedCamera {
 public:
  /// The recording's output size: the rectified pair is computed for it (other sizes of the
  /// same aspect ratio scale it).
  static constexpr int kWidth = 640, kHeight = 400;

  /// Reads the folder (throws zorvex_sim::AslFormatError naming the file and line) and plans the
  /// rectification. Throws std::runtime_error when `board` has no colour camera to serve as the
  /// base frame, or the two cameras cannot be rectified into a horizontal pair (cam1 not to the
  /// right of cam0).
  ///
  /// Every image listed is checked without decoding it: the file must exist and its PNG header
  /// must give the camera's resolution. A frame with an image that fails is kept in the list but
  /// marked (damaged_at_open); a recording in which every frame fails is refused with an
  /// AslFormatError naming the first few files.
  RecordedCamera(const std::string& dir, const zorvex_sim::BoardProfile& board);

  /// The recording as the node's model of a board describes it, at kWidth x kHeight: rectified
  /// intrinsics, baseline, the rectified axes and camera centres in B (unit.camera_offset), the
  /// stereo rectification rotations (p_rectified = R p_raw) and the IMU exactly at the board
  /// table's mounting; no clock offset.
  const zorvex_sim::StereoRig& rig() const { return rig_; }
  const zorvex_sim::AslDataset& recording() const { return data_; }

  /// Frames and IMU samples, their times in ns since the recording's first sample (IMU or
  /// image, whichever comes first).
  std::size_t frame_count() const { return data_.cam0.images.size(); }
  std::int64_t frame_time_ns(std::size_t frame) const;
  double frame_rate() const;

  struct ImuReading {
    std::int64_t time_ns = 0;                         ///< since the recording's first sample
    Eigen::Vector3d gyro = Eigen::Vector3d::Zero();   ///< rad/s, D axes
    Eigen::Vector3d accel = Eigen::Vector3d::Zero();  ///< m/s^2, D axes
  };
  const std::vector<ImuReading>& imu() const { return imu_; }

  /// The first image of `frame` (cam0's, then cam1's) found unplayable at open, or nullptr.
  const DamagedFrame* damaged_at_open(std::size_t frame) const {
    return damaged_at_open_.at(frame) ? &*damaged_at_open_[frame] : nullptr;
  }
  std::size_t damaged_at_open_count() const { return damaged_at_open_count_; }

  /// The raw image of camera 0 (left) or 1 (right) of `frame`, 8-bit grey at its recorded size.
  /// Throws DamagedFrame for a missing file, one that does not decode, or one of another size.
  cv::Mat raw_image(int camera, std::size_t frame) const;
  /// Rectified image of camera 0 or 1 at `size` through a pinhole of the intrinsics `K` (fx, fy,
  /// cx, cy in pixels of that size), black where the raw image has no pixel.
  cv::Mat rectified_image(int camera, std::size_t frame, cv::Size size,
                          const Eigen::Vector4d& K) const;

  /// Pose of the IMU (D axes) in the ground truth's z-up world frame at `time_ns` (since the
  /// recording's first sample), interpolated; false outside the ground truth or without one.
  /// With a position track only, the point tracked is returned in `p_inW` and `R_DtoW` is left
  /// unchanged; `tracked_point_in_imu()` says where that point sits.
  bool groundtruth_at(std::int64_t time_ns, Eigen::Matrix3d& R_DtoW, Eigen::Vector3d& p_inW) const;
  bool groundtruth_has_orientation() const;
  /// The ground truth's tracked point in the IMU's D axes (m): zero for a pose ground truth of
  /// the IMU, the prism for a position track.
  Eigen::Vector3d tracked_point_in_imu() const { return point_in_D_; }

 private:
  zorvex_sim::AslDataset data_;
  std::vector<std::optional<DamagedFrame>> damaged_at_open_;  // per frame
  std::size_t damaged_at_open_count_ = 0;
  zorvex_sim::StereoRig rig_;
  std::int64_t t0_ns_ = 0;
  std::vector<ImuReading> imu_;
  Eigen::Matrix3d R_DI_ = Eigen::Matrix3d::Identity();
  // The IMU in the recording's body frame, and the ground truth's sensor there (T_BS).
  Eigen::Isometry3d T_body_imu_ = Eigen::Isometry3d::Identity();
  Eigen::Isometry3d T_body_truth_ = Eigen::Isometry3d::Identity();
  Eigen::Vector3d point_in_D_ = Eigen::Vector3d::Zero();
  // Rectification of raw camera k: p_rectified = rectification_[k] p_raw.
  cv::Mat rectification_[2];

  // Remap tables per (camera, size, intrinsics), made on first use.
  struct Maps {
    cv::Mat x, y;
  };
  mutable std::mutex maps_mutex_;
  mutable std::map<std::pair<int, std::vector<double>>, Maps> maps_;
  const Maps& maps_for(int camera, cv::Size size, const Eigen::Vector4d& K) const;
};

/// Depth (mm, 16 bit, 0 where nothing matched) of a rectified pair by semi-global block
/// matching, aligned to the left image: depth = fx * baseline / disparity. The disparity range
/// reaches depths down to about 0.4 m.
cv::Mat stereo_depth_mm(const cv::Mat& left, const cv::Mat& right, double fx, double baseline);

/// Orientation a device's sensor fusion reports from gyroscope and accelerometer alone (a game
/// rotation vector): levelled from gravity, heading from integrated rate, starting at heading
/// zero. A complementary filter; used where a recording gives only the raw readings.
class GameRotationVector {
 public:
  /// Takes one reading (D axes) `dt` seconds after the previous one; returns R_DtoW.
  const Eigen::Matrix3d& update(const Eigen::Vector3d& gyro, const Eigen::Vector3d& accel,
                                double dt);

 private:
  bool started_ = false;
  Eigen::Matrix3d R_DtoW_ = Eigen::Matrix3d::Identity();
};

}  // namespace zorvex_dai_sim
