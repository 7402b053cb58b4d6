#include "zorvex_dai_sim/track_truth.hpp"

#include <limits>

namespace zorvex_dai_sim {

std::vector<double> TrackTruth::errors(const View& view,
                                       const std::vector<dai::TrackedFeature>& features) {
  std::vector<double> out;
  std::unordered_map<std::uint32_t, Eigen::Vector3d> seen;
  seen.reserve(features.size());
  for (const auto& f : features) {
    const Eigen::Vector2d at(f.position.x, f.position.y);
    const auto it = points_.find(f.id);
    if (it != points_.end()) {
      Eigen::Vector2d truth;
      out.push_back(view.project(it->second, truth) ? (at - truth).norm()
                                                    : std::numeric_limits<double>::infinity());
      seen.emplace(f.id, it->second);
      continue;
    }
    Eigen::Vector3d p;
    if (renderer_.surface_point(view, at.x(), at.y(), p)) seen.emplace(f.id, p);
  }
  points_.swap(seen);
  return out;
}

}  // namespace zorvex_dai_sim
