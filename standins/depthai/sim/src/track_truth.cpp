/*
 * Measures how far tracked features drift from the truth. The first sighting of an id pins it to a
 * 3D surface point; later frames project that point and compare it with the reported position.
 * Both public calls advance points_.
 */
#include "zorvex_dai_sim/track_truth.hpp"

#include <limits>

namespace zorvex_dai_sim {

std::vector<double> TrackTruth::errors(const View& view,
                                       const std::vector<dai::TrackedFeature>& features) {
  std::vector<double> out;
  for (const Observation& o : observe(view, features))
    out.push_back(o.error.norm());
  return out;
}

std::vector<TrackTruth::Observation> TrackTruth::observe(
    const View& view, const std::vector<dai::TrackedFeature>& features) {
  std::vector<Observation> out;
  std::unordered_map<std::uint32_t, Eigen::Vector3d> seen;
  seen.reserve(features.size());
  for (const auto& f : features) {
    const Eigen::Vector2d at(f.position.x, f.position.y);
    const auto it = points_.find(f.id);
    if (it != points_.end()) {
      // The error stays infinite when the pinned point does not project into the view.
      Observation o{f.id, Eigen::Vector2d::Zero(),
                    Eigen::Vector2d::Constant(std::numeric_limits<double>::infinity())};
      if (view.project(it->second, o.truth)) o.error = at - o.truth;
      out.push_back(o);
      seen.emplace(f.id, it->second);
      continue;
    }
    Eigen::Vector3d p;
    if (renderer_.surface_point(view, at.x(), at.y(), p)) seen.emplace(f.id, p);
  }
  // An id absent from this frame is forgotten, and pinned afresh if it returns.
  points_.swap(seen);
  return out;
}

}  // namespace zorvex_dai_sim
