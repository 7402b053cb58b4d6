#ifndef ZORVEX_PERCEPTION_STATIC_FRAMES_HPP
#define ZORVEX_PERCEPTION_STATIC_FRAMES_HPP

#include <string>
#include <vector>

#include "builtin_interfaces/msg/time.hpp"
#include "geometry_msgs/msg/transform.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "zorvex_perception/board_profile.hpp"

namespace dai {
class CalibrationHandler;
}

namespace zorvex_perception {

/// One group of static transforms sent together.
using TransformBatch = std::vector<geometry_msgs::msg::TransformStamped>;

/// Converts a camera extrinsic of the SDK (4 x 4 row-major, maps points of the source camera
/// into the destination camera, both with optical axes x right, y down, z forward; translation
/// in centimetres) into the body axes of the frame tree (x forward, y left, z up; metres):
/// rotation P R P^T and translation P t / 100 with P = rows (0, 0, 1), (-1, 0, 0), (0, -1, 0).
geometry_msgs::msg::Transform body_transform_from_extrinsic(
    const std::vector<std::vector<float>>& extrinsic);

/// The static frame tree of the camera, in the order it is sent: one batch per camera (camera
/// frame and its optical frame under prefix + "_base_frame") and finally the IMU frame alone.
/// Boards with the base between the stereo cameras place them at +-baseline/2 along y; other
/// boards put the base at the colour camera and the stereo cameras where the calibrated
/// extrinsics to the colour camera say. All transforms carry `stamp`.
std::vector<TransformBatch> static_frame_batches(const dai::CalibrationHandler& calibration,
                                                 const BoardProfile& profile,
                                                 const std::string& tf_prefix, double baseline,
                                                 const builtin_interfaces::msg::Time& stamp);

}  // namespace zorvex_perception

#endif  // ZORVEX_PERCEPTION_STATIC_FRAMES_HPP
