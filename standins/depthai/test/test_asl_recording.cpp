// ASL recordings of the simulated camera, read back from their files: the written calibration
// and ground truth must place the raw cameras where the device's unit has them, and the images
// must show the scene through the written lens.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <Eigen/Geometry>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "zorvex_dai_sim/asl_recording.hpp"
#include "zorvex_dai_sim/device_config.hpp"
#include "zorvex_dai_sim/scene_renderer.hpp"
#include "zorvex_sim/rng.hpp"

namespace {

namespace fs = std::filesystem;

class AslRecording : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() /
                        ("zorvex_asl_recording_" + std::to_string(::getpid())));
    options_.scene = "room_walk_moving";
    options_.seed = 7;
    options_.duration = 1.0;
    options_.board = "DM9098";
    options_.width = 160, options_.height = 100;
    zorvex_dai_sim::record_asl_dataset(dir_->string(), options_);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  // The device this recording claims to be, and the motion it recorded.
  static zorvex_sim::StereoRig rig() {
    zorvex_dai_sim::VirtualDeviceConfig device;
    device.board = options_.board;
    device.seed = options_.seed;
    return zorvex_dai_sim::device_rig(device);
  }
  static zorvex_sim::Scene scene() {
    return zorvex_sim::builtin_scene(options_.scene, options_.duration);
  }

  static fs::path* dir_;
  static zorvex_dai_sim::AslRecordingOptions options_;
};
fs::path* AslRecording::dir_ = nullptr;
zorvex_dai_sim::AslRecordingOptions AslRecording::options_;

cv::Mat camera_matrix(const zorvex_sim::AslCameraCalibration& c) {
  return (cv::Mat_<double>(3, 3) << c.fu, 0, c.cu, 0, c.fv, c.cv, 0, 0, 1);
}

// Room points seen by the device's rectified left camera, projected through the recording's
// calibration (ground-truth pose of the body, T_BS of each raw camera), must land on the pixels
// the device's unit sees them at: its rectified camera's ray rotated back into the raw camera
// (p_raw = R_k^T p_rect) through the same lens. This ties the written extrinsics, the ground
// truth's quaternion convention and both cameras' centres to the unit's true geometry.
TEST_F(AslRecording, CalibrationAndGroundTruthPlaceTheUnitsRawCameras) {
  const zorvex_sim::AslDataset data = zorvex_sim::read_asl_dataset(dir_->string());
  const zorvex_sim::StereoRig unit = rig();
  const zorvex_sim::Scene motion = scene();
  ASSERT_TRUE(data.groundtruth && data.groundtruth->has_orientation);
  const auto& truth = data.groundtruth->samples;
  ASSERT_GT(truth.size(), 100u);
  EXPECT_TRUE(data.imu.T_BS.isApprox(Eigen::Isometry3d::Identity()));

  const zorvex_sim::AslGroundTruthSample& g = truth[truth.size() / 2];
  const double t = motion.trajectory.start_time() +
                   1e-9 * static_cast<double>(g.timestamp_ns - truth.front().timestamp_ns);
  const zorvex_sim::TrajectoryState imu = motion.trajectory.evaluate(t);
  const Eigen::Matrix3d R_CtoG = imu.R_ItoG * unit.R_ItoC().transpose();  // rectified axes
  const Eigen::Vector3d p_C0inG = imu.p_IinG - R_CtoG * unit.p_IinC(0);

  for (int cam = 0; cam < 2; ++cam) {
    const zorvex_sim::AslCameraCalibration& c =
        cam == 0 ? data.cam0.calibration : data.cam1.calibration;
    const Eigen::Vector3d p_CinG = imu.p_IinG - R_CtoG * unit.p_IinC(cam);
    std::vector<cv::Point3d> written, device;
    for (double x = -0.6; x <= 0.6; x += 0.3)
      for (double y = -0.4; y <= 0.4; y += 0.2) {
        const Eigen::Vector3d ray = R_CtoG * Eigen::Vector3d(x, y, 1.0);
        const double s = motion.room.ray_cast(p_C0inG, ray);
        ASSERT_GT(s, 0.0);
        const Eigen::Vector3d P = p_C0inG + s * ray;
        // Recording: world -> body (the ground truth) -> raw camera (T_BS).
        const Eigen::Vector3d p_inBody = g.orientation.conjugate() * (P - g.position);
        const Eigen::Vector3d a = c.T_BS.inverse() * p_inBody;
        // Device: world -> rectified camera -> raw camera.
        const Eigen::Vector3d b =
            unit.unit.rectification[cam].transpose() * (R_CtoG.transpose() * (P - p_CinG));
        written.emplace_back(a.x(), a.y(), a.z());
        device.emplace_back(b.x(), b.y(), b.z());
      }
    std::vector<cv::Point2d> pa, pb;
    const cv::Mat zero = cv::Mat::zeros(3, 1, CV_64F);
    cv::projectPoints(written, zero, zero, camera_matrix(c), c.distortion, pa);
    cv::projectPoints(device, zero, zero, camera_matrix(c), c.distortion, pb);
    for (std::size_t i = 0; i < pa.size(); ++i)
      EXPECT_LT(cv::norm(pa[i] - pb[i]), 1e-4) << "camera " << cam << " point " << i;
  }
}

// A recorded left image, rectified with the written intrinsics and distortion and the unit's
// rectification rotation, is the device's rectified left view of the room at the image's time.
TEST_F(AslRecording, ImagesShowTheSceneThroughTheWrittenLens) {
  const zorvex_sim::AslDataset data = zorvex_sim::read_asl_dataset(dir_->string());
  const zorvex_sim::StereoRig unit = rig();
  const zorvex_sim::Scene motion = scene();
  ASSERT_GE(data.cam0.images.size(), 15u);
  const std::size_t frame = 12;
  const zorvex_sim::AslCameraCalibration& c = data.cam0.calibration;
  const cv::Mat recorded = zorvex_sim::read_asl_image(data.cam0.images[frame], c);

  // The device's view, at the recording's size (IMU and cameras share the clock).
  const double t = motion.trajectory.start_time() +
                   1e-9 * static_cast<double>(data.cam0.images[frame].timestamp_ns -
                                              data.imu.samples.front().timestamp_ns);
  const zorvex_sim::TrajectoryState imu = motion.trajectory.evaluate(t);
  const double s = static_cast<double>(c.width) / unit.width;
  zorvex_dai_sim::View view;
  view.width = c.width, view.height = c.height;
  view.fx = unit.fx * s, view.fy = unit.fy * s, view.cx = unit.cx * s, view.cy = unit.cy * s;
  view.R_CtoG = imu.R_ItoG * unit.R_ItoC().transpose();
  view.p_CinG = imu.p_IinG - view.R_CtoG * unit.p_IinC(0);
  // The texture of the device with this seed.
  const zorvex_dai_sim::SceneRenderer renderer(motion.room,
                                               zorvex_sim::splitmix64(options_.seed ^ 0x7e47ULL));
  const cv::Mat expected = renderer.render_gray(view);

  cv::Matx33d R;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      R(i, j) = unit.unit.rectification[0](i, j);  // p_rect = R p_raw
  const cv::Matx33d K_rect(view.fx, 0, view.cx, 0, view.fy, view.cy, 0, 0, 1);
  cv::Mat map_x, map_y, rectified;
  cv::initUndistortRectifyMap(camera_matrix(c), c.distortion, R, K_rect, recorded.size(), CV_32FC1,
                              map_x, map_y);
  cv::remap(recorded, rectified, map_x, map_y, cv::INTER_LINEAR);

  // Compare inside a margin (the raw lens may not cover the rectified corners), smoothed against
  // read noise and the exposure's smear. The region's sides are even: phaseCorrelate is half a
  // pixel off along an odd side.
  const cv::Rect inner(c.width / 10, c.height / 10, c.width * 4 / 5, c.height * 4 / 5);
  ASSERT_EQ(inner.width % 2 + inner.height % 2, 0);
  cv::Mat a, b;
  cv::GaussianBlur(rectified(inner), a, cv::Size(5, 5), 1.0);
  cv::GaussianBlur(expected(inner), b, cv::Size(5, 5), 1.0);
  a.convertTo(a, CV_32F);
  b.convertTo(b, CV_32F);
  EXPECT_LT(cv::norm(cv::phaseCorrelate(a, b)), 0.25);
  cv::Scalar ma, sa, mb, sb;
  cv::meanStdDev(a, ma, sa);
  cv::meanStdDev(b, mb, sb);
  const double correlation = (a - ma[0]).dot(b - mb[0]) / (a.total() * sa[0] * sb[0]);
  EXPECT_GT(correlation, 0.9);
}

}  // namespace
