#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

#include "depthai-shared/datatype/RawTrackedFeatures.hpp"
#include "zorvex_dai_sim/scene_renderer.hpp"

namespace zorvex_dai_sim {

/// Judges a tracker against the scene it watches. A feature id seen for the first time is tied
/// to the surface point its position looks at; every later position of that id is compared with
/// where that point truly projects. The error so measured is what a filter sees: how far a
/// track strays from one fixed point of the world, whatever corner the detector picked.
class TrackTruth {
 public:
  explicit TrackTruth(const SceneRenderer& renderer) : renderer_(renderer) {}

  /// A followed feature against the truth.
  struct Observation {
    std::uint32_t id;
    Eigen::Vector2d truth;  ///< px, where its surface point projects
    Eigen::Vector2d error;  ///< px, tracked position - truth
  };

  /// Every feature of `features` that was seen before, in their order; ties new ids to the
  /// surface. `view` is the frame's camera. Ids absent from a frame are forgotten (a tracker
  /// never revives an id); a point behind the camera gets an infinite error.
  std::vector<Observation> observe(const View& view,
                                   const std::vector<dai::TrackedFeature>& features);

  /// The distances of observe() (px).
  std::vector<double> errors(const View& view, const std::vector<dai::TrackedFeature>& features);

 private:
  const SceneRenderer& renderer_;
  std::unordered_map<std::uint32_t, Eigen::Vector3d> points_;
};

}  // namespace zorvex_dai_sim
