#ifndef ZORVEX_SIM_DEPTH_MODEL_HPP
#define ZORVEX_SIM_DEPTH_MODEL_HPP

#include <cstdint>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "zorvex_sim/room.hpp"
#include "zorvex_sim/stereo_rig.hpp"

namespace zorvex_sim {

/// Pose of the rectified left camera C in G.
struct CameraPose {
  Eigen::Matrix3d R_CtoG = Eigen::Matrix3d::Identity();
  Eigen::Vector3d p_CinG = Eigen::Vector3d::Zero();
};

struct DepthOptions {
  double disparity_noise = 0.05;       ///< px, standard deviation of the stereo matcher's error
  double disparity_step = 1.0 / 16.0;  ///< px, subpixel resolution of the matcher
  double max_disparity = 95.0;         ///< px; nearer surfaces have no depth
  double max_depth = 10.0;             ///< m; farther surfaces have no depth
  /// Share of pixels where matching fails (no depth), independently per pixel and frame.
  double invalid_fraction = 0.02;
};

/// The camera's depth output: per pixel of the rectified left image, the depth (z along the
/// optical axis) of the room surface seen through that pixel's centre, turned into a disparity
/// fx B / z, disturbed by noise, quantised to the matcher's subpixel step and turned back into
/// whole millimetres. 0 means no depth (also on a small random share of pixels where the
/// matcher fails). The noise is a fixed function of (seed, frame, pixel),
/// so features and rendered images of one frame read identical values.
class DepthModel {
 public:
  DepthModel(const StereoRig& rig, const Room& room, const DepthOptions& options,
             std::uint64_t seed);

  /// Depth in millimetres at integer pixel (col, row); 0 outside the image or without depth.
  std::uint16_t depth_mm(const CameraPose& pose, int col, int row, std::uint64_t frame) const;
  /// The whole image: CV_16UC1, height x width of the rig.
  cv::Mat render(const CameraPose& pose, std::uint64_t frame) const;
  /// Disparity that the perception node derives from a depth value: 1000 fx B / depth_mm as
  /// float, 0 for no depth.
  float disparity_from_depth(std::uint16_t depth_mm) const;

 private:
  StereoRig rig_;
  Room room_;
  DepthOptions options_;
  std::uint64_t seed_;
};

}  // namespace zorvex_sim

#endif  // ZORVEX_SIM_DEPTH_MODEL_HPP
