#include "zorvex_dai_sim/scene_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Geometry>

#include "zorvex_dai_sim/row_loop.hpp"
#include "zorvex_sim/rng.hpp"

namespace zorvex_dai_sim {

namespace {

/// One scale of printed patches: the face is cut into square cells of `cell` metres (shifted by
/// `shift` so that the scales' cell borders do not line up); a cell holds a patch with
/// probability `fill`, of contrast up to `contrast` grey levels.
struct PatchLayer {
  double cell, shift, fill, contrast;
};
constexpr PatchLayer kLayers[] = {
    {0.90, 0.00, 0.70, 60.0},
    {0.33, 0.11, 0.55, 55.0},
    {0.12, 0.05, 0.45, 50.0},
    {0.045, 0.02, 0.35, 40.0},
};

/// One printed patch: a rectangle of half sides (half_a, half_b) cell units, turned by the angle
/// whose cosine and sine are (cos_t, sin_t), centred at (cu, cw) in its cell.
struct Patch {
  bool present = false;
  double half_a = 0, half_b = 0, cos_t = 1, sin_t = 0, cu = 0, cw = 0, level = 0;
  std::uint64_t hue = 0;
};

Patch make_patch(const PatchLayer& layer, std::uint64_t h) {
  Patch p;
  if (zorvex_sim::bits_to_unit(h) > layer.fill) return p;
  const std::uint64_t g = zorvex_sim::splitmix64(h);
  p.present = true;
  // A rectangle of 24-70 % of the cell per side, turned by any angle, placed anywhere the
  // cell holds it whole (a patch cut by its cell would line edges up along the cell grid).
  p.half_a = 0.12 + 0.23 * ((g & 0xff) / 255.0);
  p.half_b = 0.12 + 0.23 * (((g >> 8) & 0xff) / 255.0);
  const double angle = 3.14159265358979 * (((g >> 16) & 0x3ff) / 1023.0);
  p.cos_t = std::cos(angle), p.sin_t = std::sin(angle);
  const double reach_u = std::abs(p.cos_t) * p.half_a + std::abs(p.sin_t) * p.half_b;
  const double reach_w = std::abs(p.sin_t) * p.half_a + std::abs(p.cos_t) * p.half_b;
  p.cu = 0.5 + (0.5 - reach_u) * (((g >> 26) & 0xff) / 127.5 - 1.0);
  p.cw = 0.5 + (0.5 - reach_w) * (((g >> 34) & 0xff) / 127.5 - 1.0);
  p.level = layer.contrast * ((((g >> 42) & 0xffff) / 32767.5) - 1.0);
  p.hue = g;
  return p;
}

/// Brightness (grey levels, before tint) and the hash that decides the hue of one face's
/// texture. Remembers the last cell of each scale: neighbouring pixels mostly share them.
class FaceTexture {
 public:
  FaceTexture(std::uint64_t face_seed, double base) : base_(base), face_seed_(face_seed) {
    std::uint64_t layer_seed = face_seed;
    for (auto& c : cache_)
      c.seed = layer_seed = zorvex_sim::splitmix64(layer_seed);
  }

  /// At face coordinates (u, w) in metres; `footprint` is the size of one pixel there (m).
  double grey(double u, double w, double footprint, std::uint64_t& hue) {
    double grey = base_;
    hue = face_seed_;
    for (std::size_t k = 0; k < kLayerCount; ++k) {
      const PatchLayer& layer = kLayers[k];
      // Patches a few pixels across fade into their mean (the base) as a lens and the pixels
      // average them; fading rather than dropping them keeps the image from changing abruptly
      // as the camera backs away.
      const double visibility = std::clamp(layer.cell / footprint / 2.0 - 1.0, 0.0, 1.0);
      if (visibility <= 0.0) break;
      const double su = (u + layer.shift) / layer.cell, sw = (w + layer.shift) / layer.cell;
      const double iu = std::floor(su), iw = std::floor(sw);
      Cached& c = cache_[k];
      if (!c.valid || iu != c.iu || iw != c.iw) {
        c.valid = true, c.iu = iu, c.iw = iw;
        c.patch = make_patch(layer, zorvex_sim::splitmix64(
                                        c.seed ^ (static_cast<std::uint64_t>(iu + 65536.0) << 32) ^
                                        static_cast<std::uint64_t>(iw + 65536.0)));
      }
      const Patch& p = c.patch;
      if (!p.present) continue;
      const double du = su - iu - p.cu, dw = sw - iw - p.cw;
      const double a = p.cos_t * du + p.sin_t * dw, b = -p.sin_t * du + p.cos_t * dw;
      // Signed distance to the rectangle's nearest edge in pixels: coverage ramps over a pixel.
      const double inside = std::min(p.half_a - std::abs(a), p.half_b - std::abs(b)) * layer.cell;
      const double coverage = std::clamp(0.5 + inside / footprint, 0.0, 1.0);
      if (coverage <= 0.0) continue;
      grey += visibility * coverage * p.level;
      if (coverage > 0.5) hue = p.hue;
    }
    return grey;
  }

 private:
  static constexpr std::size_t kLayerCount = sizeof(kLayers) / sizeof(kLayers[0]);
  struct Cached {
    std::uint64_t seed = 0;
    bool valid = false;
    double iu = 0, iw = 0;
    Patch patch;
  };
  double base_;
  std::uint64_t face_seed_;
  Cached cache_[kLayerCount];
};

}  // namespace

bool View::project(const Eigen::Vector3d& p_inG, Eigen::Vector2d& pixel) const {
  const Eigen::Vector3d p = R_CtoG.transpose() * (p_inG - p_CinG);
  if (p.z() <= 1e-9) return false;
  pixel = Eigen::Vector2d(fx * p.x() / p.z() + cx, fy * p.y() / p.z() + cy);
  return true;
}

Eigen::Vector3d View::ray(double column, double row) const {
  return R_CtoG * Eigen::Vector3d((column - cx) / fx, (row - cy) / fy, 1.0);
}

SceneRenderer::SceneRenderer(const zorvex_sim::Room& room, std::uint64_t seed)
    : room_(room), seed_(seed) {}

cv::Mat SceneRenderer::render_gray(const View& view) const {
  return render<1>(view);
}
cv::Mat SceneRenderer::render_color(const View& view) const {
  return render<3>(view);
}

bool SceneRenderer::surface_point(const View& view, double column, double row,
                                  Eigen::Vector3d& p_inG) const {
  const Eigen::Vector3d d = view.ray(column, row);
  const double s = room_.ray_cast(view.p_CinG, d);
  if (s <= 0.0) return false;
  p_inG = view.p_CinG + s * d;
  return true;
}

template <int Channels>
cv::Mat SceneRenderer::render(const View& v) const {
  cv::Mat image(v.height, v.width, Channels == 1 ? CV_8UC1 : CV_8UC3);
  const Eigen::Vector3d lo = room_.min_corner(), hi = room_.max_corner();
  const Eigen::Vector3d o = v.p_CinG;
  const bool inside = room_.contains(o);
  // Ray direction in G of pixel (c, r): R (x_n, y_n, 1) is linear in c, so step it along a row.
  const Eigen::Vector3d dc = v.R_CtoG.col(0) / v.fx;
  const double pixel_angle = 1.0 / std::sqrt(v.fx * v.fy);  // rad
  // Rows are independent; spread them over OpenCV's worker threads to keep frame latency low.
  for_each_row_range(v.height, [&](const cv::Range& rows) {
    // Faces differ in base brightness so walls stay apart at the room's corners.
    std::vector<FaceTexture> faces;
    for (int face = 0; face < 6; ++face)
      faces.emplace_back(zorvex_sim::splitmix64(seed_ ^ static_cast<std::uint64_t>(face + 1)),
                         120.0 + 8.0 * face - 20.0 * (face == 4));
    for (int r = rows.start; r < rows.end; ++r) {
      Eigen::Vector3d d = v.ray(0.0, r);
      auto* row = image.ptr<std::uint8_t>(r);
      for (int c = 0; c < v.width; ++c, d += dc) {
        double best = std::numeric_limits<double>::infinity();
        int face = -1;
        for (int a = 0; a < 3 && inside; ++a) {
          if (d(a) > 0.0) {
            const double s = (hi(a) - o(a)) / d(a);
            if (s < best) best = s, face = 2 * a + 1;
          } else if (d(a) < 0.0) {
            const double s = (lo(a) - o(a)) / d(a);
            if (s < best) best = s, face = 2 * a;
          }
        }
        double grey = 0.0;
        std::uint64_t h = 0;
        if (face >= 0) {
          const Eigen::Vector3d p = o + best * d;
          const int axis = face / 2;
          const double range = best * d.norm();
          // A pixel's footprint grows with range and with the obliqueness of the surface.
          const double facing = std::max(0.15, std::abs(d(axis)) / d.norm());
          const double footprint = range * pixel_angle / facing;
          grey = faces[static_cast<std::size_t>(face)].grey(p((axis + 1) % 3), p((axis + 2) % 3),
                                                            footprint, h);
        }
        grey = std::clamp(grey, 0.0, 255.0);
        if (Channels == 1) {
          row[c] = static_cast<std::uint8_t>(grey + 0.5);
        } else {
          const double tint[3] = {0.75 + 0.25 * ((h >> 8) % 5) / 4.0,
                                  0.8 + 0.2 * ((h >> 16) % 3) / 2.0,
                                  0.7 + 0.3 * ((h >> 24) % 7) / 6.0};
          for (int k = 0; k < 3; ++k)
            row[3 * c + k] = static_cast<std::uint8_t>(std::min(255.0, grey * tint[k]) + 0.5);
        }
      }
    }
  });
  return image;
}

}  // namespace zorvex_dai_sim
