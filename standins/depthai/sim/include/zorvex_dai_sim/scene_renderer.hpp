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
};

/// Renders the inside of a box room with a fixed tiled texture: every 0.25 m tile of a wall,
/// the floor or the ceiling has its own brightness (and hue), separated by dark joints, so
/// images carry plenty of corners. Deterministic for a seed.
class SceneRenderer {
 public:
  SceneRenderer(const zorvex_sim::Room& room, std::uint64_t seed);
  /// CV_8UC1.
  cv::Mat render_gray(const View& view) const;
  /// CV_8UC3, BGR.
  cv::Mat render_color(const View& view) const;

 private:
  template <int Channels>
  cv::Mat render(const View& view) const;
  zorvex_sim::Room room_;
  std::uint64_t seed_;
};

}  // namespace zorvex_dai_sim
