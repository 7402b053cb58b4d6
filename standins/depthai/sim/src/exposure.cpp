#include "zorvex_dai_sim/exposure.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>
#include <opencv2/imgproc.hpp>

#include "zorvex_dai_sim/row_loop.hpp"

namespace zorvex_dai_sim {

CameraMotion camera_motion(const zorvex_sim::TrajectoryState& imu, const Eigen::Matrix3d& R_CtoG,
                           const Eigen::Vector3d& p_CinG) {
  const Eigen::Vector3d w_inG = imu.R_ItoG * imu.w_IinI;
  CameraMotion m;
  m.w_CinC = R_CtoG.transpose() * w_inG;
  m.v_CinC = R_CtoG.transpose() * (imu.v_IinG + w_inG.cross(p_CinG - imu.p_IinG));
  return m;
}

Eigen::Vector2d exposure_smear(const View& view, const CameraMotion& motion, double centre_depth,
                               double exposure_time) {
  if (!(centre_depth > 0.0)) return Eigen::Vector2d::Zero();
  // A still point P (camera axes) on the optical axis moves by dP/dt = -v - w x P; its pixel
  // (fx X/Z + cx, fy Y/Z + cy) by fx (dX - x dZ)/Z, with x = 0 there.
  const Eigen::Vector3d P(0.0, 0.0, centre_depth);
  const Eigen::Vector3d dP = -motion.v_CinC - motion.w_CinC.cross(P);
  return exposure_time * Eigen::Vector2d(view.fx * dP.x() / P.z(), view.fy * dP.y() / P.z());
}

void expose(cv::Mat& image, const Eigen::Vector2d& smear, const ExposureOptions& options,
            std::uint64_t seed) {
  keep_opencv_loops_on_this_thread_under_race_detector();
  const double length = smear.norm();
  if (length >= 0.5) {
    // The streak as a kernel: the segment from -smear/2 to +smear/2 sampled finely and splatted
    // bilinearly, so a streak of a fraction of a pixel still shifts weight smoothly.
    const double capped = std::min(length, 40.0);
    const Eigen::Vector2d streak = smear * (capped / length);
    const int half = static_cast<int>(std::ceil(capped / 2.0)) + 1;
    cv::Mat kernel = cv::Mat::zeros(2 * half + 1, 2 * half + 1, CV_32F);
    const int samples = static_cast<int>(std::ceil(4.0 * capped)) + 1;
    for (int i = 0; i < samples; ++i) {
      const Eigen::Vector2d q = streak * ((i + 0.5) / samples - 0.5) + Eigen::Vector2d(half, half);
      const int x0 = static_cast<int>(std::floor(q.x())), y0 = static_cast<int>(std::floor(q.y()));
      const float fx = static_cast<float>(q.x() - x0), fy = static_cast<float>(q.y() - y0);
      kernel.at<float>(y0, x0) += (1 - fx) * (1 - fy);
      kernel.at<float>(y0, x0 + 1) += fx * (1 - fy);
      kernel.at<float>(y0 + 1, x0) += (1 - fx) * fy;
      kernel.at<float>(y0 + 1, x0 + 1) += fx * fy;
    }
    kernel /= cv::sum(kernel)[0];
    cv::filter2D(image, image, -1, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT);
  }
  if (options.read_noise > 0.0) {
    cv::Mat noise(image.size(), CV_16SC(image.channels()));
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, options.read_noise);
    cv::add(image, noise, image, cv::noArray(), image.depth());
  }
}

cv::Mat capture(const SceneRenderer& renderer, const View& view, const CameraMotion& motion,
                const ExposureOptions& options, std::uint64_t seed, bool colour) {
  cv::Mat image = colour ? renderer.render_color(view) : renderer.render_gray(view);
  Eigen::Vector3d centre;
  const double depth = renderer.surface_point(view, view.cx, view.cy, centre)
                           ? (view.R_CtoG.transpose() * (centre - view.p_CinG)).z()
                           : 0.0;
  expose(image, exposure_smear(view, motion, depth, options.exposure_time), options, seed);
  return image;
}

}  // namespace zorvex_dai_sim
