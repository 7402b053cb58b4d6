/*
 * Simulates a feature tracker by projecting known landmarks into the left camera, one frame per
 * call. Each call first continues the running tracks, then fills the free places with new ones,
 * favouring image cells that hold few points. The track list, the per-landmark flags, the next id
 * and the random generator carry over between calls, so frames have to be requested in time order
 * and a seed repeats a session only for the same sequence of calls.
 */
#include "zorvex_sim/track_simulator.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "zorvex_sim/bspline_trajectory.hpp"

namespace zorvex_sim {

TrackSimulator::TrackSimulator(const StereoRig& rig, std::vector<Landmark> landmarks,
                               const DepthModel& depth, const TrackOptions& options,
                               std::uint64_t seed)
    : rig_(rig),
      landmarks_(std::move(landmarks)),
      depth_(depth),
      options_(options),
      rng_(seed, 3),
      tracked_(landmarks_.size(), 0) {
  rig_.validate();
  const TrackOptions& o = options_;
  // Written as conditions that must hold, so a NaN option makes a comparison false and is refused.
  // A max_features of 0 is valid and gives empty frames.
  const bool ok =
      o.max_features >= 0 && o.max_features <= 100000 && o.pixel_noise >= 0.0 &&
      std::isfinite(o.pixel_noise) && o.track_end_probability >= 0.0 &&
      o.track_end_probability <= 1.0 && o.outlier_fraction >= 0.0 && o.outlier_fraction <= 1.0 &&
      o.outlier_drift >= 0.0 && std::isfinite(o.outlier_drift) && o.min_depth > 0.0 &&
      o.max_range > o.min_depth && o.max_incidence_deg > 0.0 && o.max_incidence_deg <= 90.0 &&
      o.grid_cols > 0 && o.grid_rows > 0 && o.grid_cols <= 1000 && o.grid_rows <= 1000;
  if (!ok) throw std::invalid_argument("tracks: option out of range");
}

CameraPose TrackSimulator::left_camera_pose(const TrajectoryState& s) const {
  // p_C = R_ItoC p_I + p_IinC  =>  camera origin in I is -R_ItoC^T p_IinC.
  const Eigen::Matrix3d R_CtoI = rig_.R_ItoC().transpose();
  // The landmarks are projected from this pose, and simulate_session renders its depth images from
  // it too, so points and depth agree.
  CameraPose pose;
  pose.R_CtoG = s.R_ItoG * R_CtoI;
  pose.p_CinG = s.p_IinG - s.R_ItoG * (R_CtoI * rig_.p_IinC(0));
  return pose;
}

// A 640 pixel wide image accepts x from 0 to 639; 639.5 is outside.
bool TrackSimulator::inside(const Eigen::Vector2d& px) const {
  // Pixel centres are at integer coordinates; keep points on pixels of the image.
  return px.x() >= 0.0 && px.y() >= 0.0 && px.x() <= rig_.width - 1.0 &&
         px.y() <= rig_.height - 1.0;
}

bool TrackSimulator::project(const CameraPose& pose, std::size_t index, Eigen::Vector2d& px) const {
  const Landmark& l = landmarks_[index];
  const Eigen::Vector3d ray_G = l.p_inG - pose.p_CinG;
  const Eigen::Vector3d p_C = pose.R_CtoG.transpose() * ray_G;
  // The constructor demands min_depth > 0, so this test also guards the division by z below.
  if (p_C.z() < options_.min_depth) return false;
  // Range is measured along the ray, whereas min_depth applies to z. The normal must point towards
  // the camera: at a 60 degree limit and 4 m range, -ray_G.dot(normal) has to reach 4 * 0.5 = 2,
  // and a surface seen from behind gives a negative value.
  const double range = ray_G.norm();
  if (range > options_.max_range) return false;
  // Angle between the viewing ray and the surface normal.
  if (-ray_G.dot(l.normal_inG) < range * std::cos(options_.max_incidence_deg * M_PI / 180.0))
    return false;
  px = rig_.pixel(Eigen::Vector2d(p_C.x() / p_C.z(), p_C.y() / p_C.z()));
  return inside(px);
}

SimFrame TrackSimulator::next_frame(double timestamp, const TrajectoryState& imu_state,
                                    std::uint64_t frame) {
  const CameraPose pose = left_camera_pose(imu_state);
  SimFrame out;
  out.data.timestamp = timestamp;
  out.data.cam_id_left = 0;
  out.data.cam_id_right = 1;

  const int cols = options_.grid_cols, rows = options_.grid_rows;
  std::vector<int> cell_count(static_cast<std::size_t>(cols * rows), 0);
  auto cell_of = [&](const Eigen::Vector2d& px) {
    // With 8 columns on 640 pixels, x = 639 gives 7.98 and so column 7; min() keeps the index
    // within the grid.
    const int c = std::min(cols - 1, static_cast<int>(px.x() * cols / rig_.width));
    const int r = std::min(rows - 1, static_cast<int>(px.y() * rows / rig_.height));
    return r * cols + c;
  };
  // Appends one entry to each per-point list, so index i means the same point in all of them, and
  // counts the point in its cell for the choice of new tracks.
  auto emit = [&](const Track& t, const Eigen::Vector2d& px) {
    // Read the depth where the node will: at the truncated single-precision pixel.
    const cv::Point2f point(static_cast<float>(px.x()), static_cast<float>(px.y()));
    out.data.points.push_back(point);
    if (rig_.distorted()) {
      out.data.disparities.push_back(0.0f);  // a lone distorted camera measures no disparity
    } else {
      const std::uint16_t mm =
          depth_.depth_mm(pose, static_cast<int>(point.x), static_cast<int>(point.y), frame);
      out.data.disparities.push_back(depth_.disparity_from_depth(mm));
    }
    out.data.ids.push_back(t.id);
    out.landmark_ids.push_back(landmarks_[t.landmark].id);
    out.outlier.push_back(t.outlier ? 1 : 0);
    ++cell_count[static_cast<std::size_t>(cell_of(px))];
  };
  auto noisy = [&](const Eigen::Vector2d& px) {
    return Eigen::Vector2d(px.x() + options_.pixel_noise * rng_.normal(),
                           px.y() + options_.pixel_noise * rng_.normal());
  };

  // Continue the running tracks.
  std::vector<Track> kept;
  kept.reserve(tracks_.size());
  for (Track& t : tracks_) {
    Eigen::Vector2d px;
    // A landmark that is out of view ends its track without a random draw, because && stops at the
    // first false operand.
    bool alive = project(pose, t.landmark, px) && rng_.uniform() >= options_.track_end_probability;
    if (alive) {
      if (t.outlier) {
        // One draw per statement (y first, as earlier sessions were made): a seed gives the
        // same session whatever order a compiler evaluates a call's arguments in.
        const double drift_y = rng_.normal();
        const double drift_x = rng_.normal();
        // The offset stays with the track and adds up from frame to frame, so an outlier wanders
        // away from its landmark. The pixel noise below is drawn afresh and is not kept.
        t.offset += options_.outlier_drift * Eigen::Vector2d(drift_x, drift_y);
        px += t.offset;
      }
      px = noisy(px);
      alive = inside(px) && static_cast<int>(kept.size()) < options_.max_features;
    }
    if (alive) {
      emit(t, px);
      kept.push_back(t);
    } else {
      // Frees the landmark at once: if it is still visible, the search below may pick it up in
      // this same frame, under a new id.
      tracked_[t.landmark] = 0;
    }
  }
  tracks_.swap(kept);

  // Start new tracks on visible, untracked landmarks, emptiest grid cells first.
  int need = options_.max_features - static_cast<int>(tracks_.size());
  if (need > 0) {
    std::vector<std::vector<std::pair<std::size_t, Eigen::Vector2d>>> cells(cell_count.size());
    for (std::size_t i = 0; i < landmarks_.size(); ++i) {
      Eigen::Vector2d px;
      if (tracked_[i] || !project(pose, i, px)) continue;
      // The noisy position is stored with the candidate and emitted as it is, so the cell it was
      // sorted into is the cell that emit() counts.
      px = noisy(px);
      if (inside(px)) cells[static_cast<std::size_t>(cell_of(px))].emplace_back(i, px);
    }
    for (auto& c : cells)  // random order within a cell (Fisher-Yates)
      for (std::size_t k = c.size(); k > 1; --k)
        std::swap(c[k - 1], c[static_cast<std::size_t>(rng_.next() % k)]);
    // taken[c] is the number of candidates already used from the front of cell c.
    std::vector<std::size_t> taken(cells.size(), 0);
    while (need > 0) {
      // Picks the cell with the fewest points that still has candidates; ties go to the lowest
      // index. Counts 2, 0, 1 with three places to fill take cells 1, 1 and 2 and end at 2, 2, 2,
      // since emit() raises the count each time.
      int best = -1;
      for (std::size_t c = 0; c < cells.size(); ++c)
        if (taken[c] < cells[c].size() && (best < 0 || cell_count[c] < cell_count[best]))
          best = static_cast<int>(c);
      // Every candidate is used up, so the frame stays below max_features.
      if (best < 0) break;
      const auto& [landmark, px] = cells[best][taken[best]++];
      Track t{next_id_++, landmark, rng_.uniform() < options_.outlier_fraction,
              Eigen::Vector2d::Zero()};
      tracked_[landmark] = 1;
      emit(t, px);
      tracks_.push_back(t);
      --need;
    }
  }
  return out;
}

}  // namespace zorvex_sim
