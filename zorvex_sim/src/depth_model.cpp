/*
 * Simulates a stereo depth image: a ray per pixel gives the true depth, which becomes a disparity,
 * gains noise, is rounded to the disparity step and is turned back into whole millimetres. A value
 * of 0 means no measurement throughout. Randomness comes from hashing seed, frame, row and column,
 * so a pixel's value does not depend on the order in which pixels are computed.
 */
#include "zorvex_sim/depth_model.hpp"

#include <cmath>
#include <stdexcept>

#include "zorvex_sim/rng.hpp"

namespace zorvex_sim {

DepthModel::DepthModel(const StereoRig& rig, const Room& room, const DepthOptions& options,
                       std::uint64_t seed)
    : rig_(rig), room_(room), options_(options), seed_(seed) {
  rig_.validate();
  const DepthOptions& o = options_;
  // The negated comparisons also reject NaN. Infinite maximum disparity or depth passes, which
  // switches that limit off.
  if (!(o.disparity_noise >= 0.0) || !std::isfinite(o.disparity_noise) ||
      !(o.disparity_step > 0.0) || !std::isfinite(o.disparity_step) || !(o.max_disparity > 0.0) ||
      !(o.max_depth > 0.0) || !(o.invalid_fraction >= 0.0) || !(o.invalid_fraction <= 1.0))
    throw std::invalid_argument("depth: noise, step, maximum disparity and depth must be positive");
}

std::uint16_t DepthModel::depth_mm(const CameraPose& pose, int col, int row,
                                   std::uint64_t frame) const {
  if (col < 0 || row < 0 || col >= rig_.width || row >= rig_.height) return 0;
  // Ray through the pixel centre with unit optical-axis component, so the hit distance is z.
  const Eigen::Vector3d dir_C((col - rig_.cx) / rig_.fx, (row - rig_.cy) / rig_.fy, 1.0);
  const double z = room_.ray_cast(pose.p_CinG, pose.R_CtoG * dir_C);
  if (!(z > 0.0)) return 0;
  const double fb = rig_.fx * rig_.baseline;
  double d = fb / z;
  // Row and column share one number, so pixels of a frame stay distinct while the column is below
  // 65536.
  const std::uint64_t key = splitmix64(seed_ ^ splitmix64(frame * 0x100000001b3ULL +
                                                          static_cast<std::uint64_t>(row) * 65536u +
                                                          static_cast<std::uint64_t>(col)));
  // The dropout draw uses its own hash, so changing invalid_fraction leaves the noise of the
  // surviving pixels as it was.
  if (bits_to_unit(splitmix64(key ^ 0x1d)) < options_.invalid_fraction) return 0;
  if (options_.disparity_noise > 0.0) {
    const double u1 = bits_to_unit(key), u2 = bits_to_unit(splitmix64(key));
    d += options_.disparity_noise * std::sqrt(-2.0 * std::log(u1)) *
         std::cos(6.283185307179586 * u2);
  }
  // With fb = 20 and step 0.125, z = 3 gives d = 6.667, rounded to 6.625, so the depth comes back
  // as 3019 mm.
  d = std::round(d / options_.disparity_step) * options_.disparity_step;
  // A far point can round to zero disparity; it must leave here, before the division.
  if (!(d > 0.0) || d > options_.max_disparity) return 0;
  const double depth = fb / d;
  if (depth > options_.max_depth) return 0;
  const double mm = std::round(1000.0 * depth);
  // Depths that do not fit in 16 bits become 0 instead of wrapping to a false short depth.
  return mm >= 65535.0 ? 0 : static_cast<std::uint16_t>(mm);
}

cv::Mat DepthModel::render(const CameraPose& pose, std::uint64_t frame) const {
  cv::Mat image(rig_.height, rig_.width, CV_16UC1);
  for (int r = 0; r < rig_.height; ++r) {
    auto* row = image.ptr<std::uint16_t>(r);
    for (int c = 0; c < rig_.width; ++c)
      row[c] = depth_mm(pose, c, r, frame);
  }
  return image;
}

float DepthModel::disparity_from_depth(std::uint16_t depth_mm) const {
  if (depth_mm == 0) return 0.0f;
  return static_cast<float>(1000.0 * rig_.fx * rig_.baseline / depth_mm);
}

}  // namespace zorvex_sim
