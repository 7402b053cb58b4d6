#ifndef ZORVEX_SIM_TRACK_SIMULATOR_HPP
#define ZORVEX_SIM_TRACK_SIMULATOR_HPP

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

#include "zorvex_sim/depth_model.hpp"
#include "zorvex_sim/rng.hpp"
#include "zorvex_vio/base/feature_data.hpp"

namespace zorvex_sim {

struct TrajectoryState;

/// One stereo frame of tracked features with what the camera does not say about them.
struct SimFrame {
  /// What the camera delivers: rectified left pixels, disparities and tracker ids.
  zorvex_vio::FeatureData data;
  /// Per point: the landmark the track follows.
  std::vector<std::int64_t> landmark_ids;
  /// Per point: 1 when the track is an outlier (its pixels drift away from the landmark).
  std::vector<std::uint8_t> outlier;
};

struct TrackOptions {
  int max_features = 240;               ///< per-frame cap
  double pixel_noise = 1.0;             ///< px, standard deviation per axis and frame
  double track_end_probability = 0.03;  ///< per frame, for a still visible feature
  double outlier_fraction = 0.03;       ///< share of new tracks that are outliers
  double outlier_drift = 1.5;           ///< px per frame, random-walk step of an outlier's offset
  double min_depth = 0.2;               ///< m, nearest trackable landmark (optical z)
  double max_range = 12.0;              ///< m, farthest trackable landmark
  double max_incidence_deg = 75.0;      ///< views more oblique to the surface are not trackable
  int grid_cols = 8;                    ///< new tracks go first to the emptiest grid cells
  int grid_rows = 5;
};

/// Simulates an on-camera corner tracker over a landmark map. A track follows one landmark
/// while it stays visible (in front of the camera, inside the image, within range, not too
/// oblique) and ends with a fixed probability per frame; new tracks fill the frame up to the
/// cap, spread over the image. Every new track gets a fresh id, so ids are never reused. Each
/// point's disparity is read from the depth model at the point's truncated pixel, as the
/// perception node reads its depth image.
class TrackSimulator {
 public:
  /// Throws std::invalid_argument for out-of-range options.
  TrackSimulator(const StereoRig& rig, std::vector<Landmark> landmarks, const DepthModel& depth,
                 const TrackOptions& options, std::uint64_t seed);

  /// The features of the next frame, taken at `timestamp` with the IMU in `imu_state`.
  SimFrame next_frame(double timestamp, const TrajectoryState& imu_state, std::uint64_t frame);

  /// Pose of the left camera for an IMU state.
  CameraPose left_camera_pose(const TrajectoryState& imu_state) const;

  const std::vector<Landmark>& landmarks() const { return landmarks_; }

 private:
  struct Track {
    std::uint32_t id;
    std::size_t landmark;
    bool outlier;
    Eigen::Vector2d offset;  // outliers only: accumulated drift, px
  };
  /// Noise-free pixel of a landmark when it is trackable from this camera pose.
  bool project(const CameraPose& pose, std::size_t landmark, Eigen::Vector2d& px) const;
  bool inside(const Eigen::Vector2d& px) const;

  StereoRig rig_;
  std::vector<Landmark> landmarks_;
  DepthModel depth_;
  TrackOptions options_;
  Rng rng_;
  std::vector<Track> tracks_;
  std::vector<std::uint8_t> tracked_;  // per landmark: currently followed by a track
  std::uint32_t next_id_ = 1;
};

}  // namespace zorvex_sim

#endif  // ZORVEX_SIM_TRACK_SIMULATOR_HPP
