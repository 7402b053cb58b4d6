/*
 * Builds the estimator's options from the two rectified camera infos, the board's IMU mounting and
 * the measured camera placement, starting from the preset node settings. The IMU pose is
 * re-expressed in each camera's axes before the camera is added. A separate helper turns the
 * estimator's noise densities into per-sample variances.
 */
#include "zorvex_perception/vio_configuration.hpp"

#include <memory>

#include <Eigen/Core>

#include "zorvex_vio/core/perception_node_settings.hpp"
#include "zorvex_vio/feat/cam_radtan.hpp"
#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_perception {
namespace {

/// Pinhole model of a rectified image: (fx, fy, cx, cy) from the projection matrix, no
/// distortion.
std::shared_ptr<zorvex_vio::CamBase> rectified_camera(const sensor_msgs::msg::CameraInfo& info) {
  auto camera = std::make_shared<zorvex_vio::CamRadtan>(static_cast<int>(info.width),
                                                        static_cast<int>(info.height));
  Eigen::Matrix<double, 8, 1> values;
  // The 3 x 4 matrix is stored row by row, so its second row starts at index 4: fy is p[5] and cy
  // is p[6].
  values << info.p[0], info.p[5], info.p[2], info.p[6], 0.0, 0.0, 0.0, 0.0;
  camera->set_calibration(values);
  return camera;
}

}  // namespace

zorvex_vio::VioManagerOptions make_vio_options(const sensor_msgs::msg::CameraInfo& left,
                                               const sensor_msgs::msg::CameraInfo& right,
                                               const BoardProfile& profile,
                                               const RectifiedCameraPlacement& placement,
                                               const OnlineCalibration& online,
                                               bool use_tracker_ids) {
  zorvex_vio::VioManagerOptions o = zorvex_vio::perception_node_settings();
  o.state_options.estimate_camera_extrinsics = online.camera_extrinsics;
  o.state_options.estimate_time_offset = online.time_offset;

  // R_BI: IMU axes in the camera base frame (body axes); R_CtoB: rectified optical axes in it.
  const auto& r = profile.imu_rotation;
  Eigen::Matrix3d R_BI;
  // Eigen's comma initializer fills by rows, so the profile's nine values must be row-major.
  R_BI << r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8];
  const Eigen::Vector3d t_BI(profile.imu_translation[0], profile.imu_translation[1],
                             profile.imu_translation[2]);
  const Eigen::Matrix3d R_ItoC = placement.R_CtoB.transpose() * R_BI;
  const Eigen::Vector4d q_ItoC = zorvex_vio::rotation_to_quat(R_ItoC);
  auto extrinsic = [&](int cam) {
    // Offset from camera to IMU, turned into camera axes: with R_CtoB identity, IMU x = 0.01 and
    // camera x = 0.04 give -0.03.
    const Eigen::Vector3d p_IinC = placement.R_CtoB.transpose() * (t_BI - placement.p_CinB[cam]);
    Eigen::Matrix<double, 7, 1> e;
    e << q_ItoC, p_IinC;
    return e;
  };
  // Ids 0 and 1 must match cam_id_left and cam_id_right in the node's feature data.
  o.add_camera(0, rectified_camera(left), extrinsic(0));
  o.add_camera(1, rectified_camera(right), extrinsic(1));
  o.use_tracker_ids = use_tracker_ids;
  return o;
}

ImuSampleVariances imu_sample_variances(const zorvex_vio::NoiseManager& noises, double rate_hz) {
  ImuSampleVariances v;
  // Squared density times rate gives the variance of one sample: 1e-6 at 100 Hz gives 1e-4.
  v.gyro = noises.gyro_noise_sq() * rate_hz;
  v.accel = noises.accel_noise_sq() * rate_hz;
  return v;
}

}  // namespace zorvex_perception
