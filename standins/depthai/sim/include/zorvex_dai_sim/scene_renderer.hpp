#pragma once
#include <cstdint>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "zorvex_sim/room.hpp"

namespace zorvex_dai_sim {

/// Pinhole view of the room: camera pose (optical axes x right, y down, z forward) in the global
/// frame G and intrinsics in pixels of the rendered image.
struct View {
  Eigen::Matrix3d R_CtoG = Eigen::Matrix3d::Identity();
  Eigen::Vector3d p_CinG = Eigen::Vector3d::Zero();
  double fx = 1, fy = 1, cx = 0, cy = 0;
  int width = 0, height = 0;

  /// Pixel (column, row) of a point in G; false when it lies behind the camera.
  bool project(const Eigen::Vector3d& p_inG, Eigen::Vector2d& pixel) const;
  /// Direction in G (not unit) of the ray through pixel (column, row).
  Eigen::Vector3d ray(double column, double row) const;
};

/// Renders the inside of a box room whose walls, floor and ceiling carry printed texture: patches
/// of random size, angle and brightness laid over each other at four scales (0.9 m down to
/// 4 cm), so that a corner detector finds corners near and far and no two neighbourhoods look
/// alike (a regular pattern would let optical flow slip to the next repetition). Edges are
/// anti-aliased over the pixel's footprint, as a lens and a sensor pixel average them.
/// Deterministic for a seed.
class SceneRenderer {
 public:
  SceneRenderer(const zorvex_sim::Room& room, std::uint64_t seed);
  /// CV_8UC1.
  cv::Mat render_gray(const View& view) const;
  /// CV_8UC3, BGR.
  cv::Mat render_color(const View& view) const;

  /// The surface point of the room seen through pixel (column, row); false when the camera is
  /// outside the room.
  bool surface_point(const View& view, double column, double row, Eigen::Vector3d& p_inG) const;

 private:
  template <int Channels>
  cv::Mat render(const View& view) const;
  zorvex_sim::Room room_;
  std::uint64_t seed_;
};

}  // namespace zorvex_dai_sim
