#pragma once
#include <cstdint>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "zorvex_dai_sim/scene_renderer.hpp"
#include "zorvex_sim/bspline_trajectory.hpp"

namespace zorvex_dai_sim {

/// Motion of a camera while its shutter is open, in the camera's optical axes.
struct CameraMotion {
  Eigen::Vector3d w_CinC = Eigen::Vector3d::Zero();  ///< angular velocity, rad/s
  Eigen::Vector3d v_CinC = Eigen::Vector3d::Zero();  ///< velocity of the optical centre, m/s
};

/// The motion of a camera whose optical axes are `R_CtoG` at `p_CinG`, rigidly carried by the
/// IMU whose state is `imu`.
CameraMotion camera_motion(const zorvex_sim::TrajectoryState& imu, const Eigen::Matrix3d& R_CtoG,
                           const Eigen::Vector3d& p_CinG);

/// What the sensor adds to a rendered (instantaneous) image.
struct ExposureOptions {
  double exposure_time = 0.007;  ///< s the shutter stays open
  double read_noise = 2.0;       ///< grey levels, standard deviation per pixel
};

/// The image's shift at `view`'s principal point over the exposure (pixels), for a camera moving
/// with `motion` that sees the surface there at `centre_depth` metres along the optical axis.
Eigen::Vector2d exposure_smear(const View& view, const CameraMotion& motion, double centre_depth,
                               double exposure_time);

/// Exposes `image` (CV_8UC1 or CV_8UC3, rendered at the middle of the exposure) in place: blurs
/// it along `smear` (pixels; one streak for the whole image, the principal point's, which holds
/// well while rotation dominates the motion as it does for a hand-held or robot-mounted
/// camera) and adds read noise drawn from `seed`.
void expose(cv::Mat& image, const Eigen::Vector2d& smear, const ExposureOptions& options,
            std::uint64_t seed);

/// The image a camera delivers: `view` rendered (grey, or BGR with `colour`) at the middle of
/// the exposure, smeared by `motion` as seen at the principal point, with read noise.
cv::Mat capture(const SceneRenderer& renderer, const View& view, const CameraMotion& motion,
                const ExposureOptions& options, std::uint64_t seed, bool colour = false);

}  // namespace zorvex_dai_sim
