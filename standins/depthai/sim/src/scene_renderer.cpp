#include "zorvex_dai_sim/scene_renderer.hpp"

#include <cmath>
#include <limits>

#include "zorvex_dai_sim/row_loop.hpp"
#include "zorvex_sim/rng.hpp"

namespace zorvex_dai_sim {

SceneRenderer::SceneRenderer(const zorvex_sim::Room& room, std::uint64_t seed)
    : room_(room), seed_(seed) {}

cv::Mat SceneRenderer::render_gray(const View& view) const {
  return render<1>(view);
}
cv::Mat SceneRenderer::render_color(const View& view) const {
  return render<3>(view);
}

template <int Channels>
cv::Mat SceneRenderer::render(const View& v) const {
  constexpr double kTile = 0.25, kJoint = 0.012;
  cv::Mat image(v.height, v.width, Channels == 1 ? CV_8UC1 : CV_8UC3);
  const Eigen::Vector3d lo = room_.min_corner(), hi = room_.max_corner();
  const Eigen::Vector3d o = v.p_CinG;
  const bool inside = room_.contains(o);
  // Ray direction in G of pixel (c, r): R (x_n, y_n, 1) is linear in c, so step it along a row.
  const Eigen::Vector3d dc = v.R_CtoG.col(0) / v.fx;
  // Rows are independent; spread them over OpenCV's worker threads to keep frame latency low.
  for_each_row_range(v.height, [&](const cv::Range& rows) {
    for (int r = rows.start; r < rows.end; ++r) {
      Eigen::Vector3d d = v.R_CtoG * Eigen::Vector3d(-v.cx / v.fx, (r - v.cy) / v.fy, 1.0);
      auto* row = image.ptr<std::uint8_t>(r);
      int last_face = -1;
      double last_u = 0.0, last_w = 0.0;
      std::uint64_t last_h = 0;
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
        std::uint64_t h = 0;
        double shade = 0.0;
        if (face >= 0) {
          const Eigen::Vector3d p = o + best * d;
          const int axis = face / 2;
          const double u = p((axis + 1) % 3) / kTile, w = p((axis + 2) % 3) / kTile;
          const double iu = std::floor(u), iw = std::floor(w);
          const bool joint = u - iu < kJoint / kTile || w - iw < kJoint / kTile;
          // Neighbouring pixels mostly see the same tile: hash it once.
          if (face != last_face || iu != last_u || iw != last_w) {
            last_face = face, last_u = iu, last_w = iw;
            last_h = zorvex_sim::splitmix64(seed_ ^ (static_cast<std::uint64_t>(face) << 56) ^
                                            (static_cast<std::uint64_t>(iu + 4096) << 28) ^
                                            static_cast<std::uint64_t>(iw + 4096));
          }
          h = last_h;
          // Tiles vary in brightness; faces differ slightly so walls stay apart at corners.
          shade = joint ? 25.0 : 70.0 + static_cast<double>(h % 150) + 6.0 * face;
        }
        if (Channels == 1) {
          row[c] = static_cast<std::uint8_t>(std::min(255.0, shade));
        } else {
          const double tint[3] = {0.75 + 0.25 * ((h >> 8) % 5) / 4.0,
                                  0.8 + 0.2 * ((h >> 16) % 3) / 2.0,
                                  0.7 + 0.3 * ((h >> 24) % 7) / 6.0};
          for (int k = 0; k < 3; ++k)
            row[3 * c + k] = static_cast<std::uint8_t>(std::min(255.0, shade * tint[k]));
        }
      }
    }
  });
  return image;
}

}  // namespace zorvex_dai_sim
