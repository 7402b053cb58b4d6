/*
 * Builds the fixed transforms that tie a board's cameras and IMU to one base frame. The profile
 * decides where the base sits, and that choice decides whether camera positions come from the
 * baseline or from the calibration's extrinsics. Each camera yields a batch of two chained
 * transforms, base to camera body and body to optical frame; the IMU follows last, in a batch of
 * its own. All of them carry the caller's stamp.
 */
#include "zorvex_perception/static_frames.hpp"

#include <stdexcept>

#include <depthai/device/CalibrationHandler.hpp>

#include "tf2/LinearMath/Matrix3x3.h"
#include "tf2/LinearMath/Quaternion.h"

namespace zorvex_perception {
namespace {

geometry_msgs::msg::Quaternion to_msg(const tf2::Quaternion& q) {
  geometry_msgs::msg::Quaternion m;
  m.x = q.x();
  m.y = q.y();
  m.z = q.z();
  m.w = q.w();
  return m;
}

/// Quaternion of a rotation matrix (tf2's trace-based conversion).
geometry_msgs::msg::Quaternion quaternion(const tf2::Matrix3x3& r) {
  tf2::Quaternion q;
  r.getRotation(q);
  return to_msg(q);
}

geometry_msgs::msg::TransformStamped stamped(const builtin_interfaces::msg::Time& stamp,
                                             const std::string& parent, const std::string& child,
                                             const geometry_msgs::msg::Transform& transform) {
  geometry_msgs::msg::TransformStamped t;
  t.header.stamp = stamp;
  t.header.frame_id = parent;
  t.child_frame_id = child;
  t.transform = transform;
  return t;
}

geometry_msgs::msg::Transform translation_only(double x, double y, double z) {
  geometry_msgs::msg::Transform t;
  t.translation.x = x;
  t.translation.y = y;
  t.translation.z = z;
  t.rotation.w = 1.0;
  return t;
}

/// Camera body frame (x forward, y left, z up) -> optical frame (x right, y down, z forward).
geometry_msgs::msg::Transform optical_rotation() {
  // As a matrix this quaternion has rows (0, 0, 1), (-1, 0, 0), (0, -1, 0), so optical z lands on
  // body x. It is the same P that body_transform_from_extrinsic writes out, and the two must stay
  // in step.
  geometry_msgs::msg::Transform t;
  t.rotation.x = -0.5;
  t.rotation.y = 0.5;
  t.rotation.z = -0.5;
  t.rotation.w = 0.5;
  return t;
}

TransformBatch camera_batch(const builtin_interfaces::msg::Time& stamp, const std::string& prefix,
                            const std::string& camera,
                            const geometry_msgs::msg::Transform& base_to_camera) {
  // The second transform's parent must be exactly this name, or the optical frame would be cut off
  // from the base.
  const std::string camera_frame = prefix + "_" + camera + "_camera_frame";
  return {stamped(stamp, prefix + "_base_frame", camera_frame, base_to_camera),
          stamped(stamp, camera_frame, prefix + "_" + camera + "_camera_optical_frame",
                  optical_rotation())};
}

}  // namespace

geometry_msgs::msg::Transform body_transform_from_extrinsic(
    const std::vector<std::vector<float>>& e) {
  // The first three rows are checked because they are the ones read below; a fourth row is neither
  // needed nor examined.
  if (e.size() < 3 || e[0].size() < 4 || e[1].size() < 4 || e[2].size() < 4) {
    throw std::runtime_error("Camera extrinsics are not a 4 x 4 matrix");
  }
  // P R P^T written out for P = rows (0, 0, 1), (-1, 0, 0), (0, -1, 0).
  const tf2::Matrix3x3 r(e[2][2], -e[2][0], -e[2][1],  //
                         -e[0][2], e[0][0], e[0][1],   //
                         -e[1][2], e[1][0], e[1][1]);
  geometry_msgs::msg::Transform t;
  // The same axis change applied to the translation column, with DepthAI's centimetres turned into
  // metres. A camera 7.5 cm to the left has e[0][3] = -7.5, since optical x points right, and gets
  // y = +0.075.
  t.translation.x = e[2][3] * 0.01;
  t.translation.y = -e[0][3] * 0.01;
  t.translation.z = -e[1][3] * 0.01;
  t.rotation = quaternion(r);
  return t;
}

std::vector<TransformBatch> static_frame_batches(const dai::CalibrationHandler& calibration,
                                                 const BoardProfile& profile,
                                                 const std::string& prefix, double baseline,
                                                 const builtin_interfaces::msg::Time& stamp) {
  std::vector<TransformBatch> batches;
  if (profile.base_between_stereo) {
    // Base midway between the stereo cameras; left is +y (REP-103: y left).
    const double half = static_cast<double>(static_cast<float>(baseline) / 2.0f);
    // A baseline of 0.075 puts left at y = +0.0375 and right at y = -0.0375, both unrotated; the
    // calibration is not consulted in this branch.
    batches.push_back(camera_batch(stamp, prefix, "left", translation_only(0.0, half, 0.0)));
    batches.push_back(camera_batch(stamp, prefix, "right", translation_only(0.0, -half, 0.0)));
  } else {
    // Base at the colour camera; stereo cameras from their extrinsics to it.
    batches.push_back(camera_batch(stamp, prefix, "rgb", translation_only(0.0, 0.0, 0.0)));
    batches.push_back(
        camera_batch(stamp, prefix, "left",
                     body_transform_from_extrinsic(calibration.getCameraExtrinsics(
                         dai::CameraBoardSocket::CAM_B, dai::CameraBoardSocket::CAM_A, false))));
    batches.push_back(
        camera_batch(stamp, prefix, "right",
                     body_transform_from_extrinsic(calibration.getCameraExtrinsics(
                         dai::CameraBoardSocket::CAM_C, dai::CameraBoardSocket::CAM_A, false))));
  }

  // Nine values in row-major order, used as they stand: unlike the camera extrinsics, they get no
  // axis change or unit scaling here.
  const auto& r = profile.imu_rotation;
  geometry_msgs::msg::Transform imu = translation_only(
      profile.imu_translation[0], profile.imu_translation[1], profile.imu_translation[2]);
  imu.rotation = quaternion(tf2::Matrix3x3(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]));
  batches.push_back({stamped(stamp, prefix + "_base_frame", prefix + "_imu_frame", imu)});
  return batches;
}

}  // namespace zorvex_perception
