// Per board profile: camera infos, static frame tree, device graph and estimator options, each
// checked against a simulated device of that board.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <depthai/depthai.hpp>
#include <opencv2/calib3d.hpp>

#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Vector3.h"
#include "zorvex_dai_sim/device_config.hpp"
#include "zorvex_perception/board_profile.hpp"
#include "zorvex_perception/camera_infos.hpp"
#include "zorvex_perception/camera_placement.hpp"
#include "zorvex_perception/device_graph.hpp"
#include "zorvex_perception/static_frames.hpp"
#include "zorvex_perception/vio_configuration.hpp"
#include "zorvex_vio/core/vio_manager.hpp"
#include "zorvex_vio/feat/cam_base.hpp"
#include "zorvex_vio/state/quat_ops.hpp"

namespace {

using zorvex_perception::BoardProfile;

// Expected values for one board, written out by hand instead of taken from `board_profile`, so a
// wrong edit to the profile table shows up as a failure. The three colour flags are independent:
// NG9097 has colour infos and frames but no colour stream, and BC2087 uses colour sensors for the
// stereo pair itself.
struct BoardCase {
  std::string board;
  bool colour_info;          // colour camera info and colour frames exist
  bool colour_streamed;      // colour camera in the graph
  bool colour_stereo;        // stereo pair on colour sensors
  // Zero on a board without colour; the tests read it only when `colour_info` or `colour_streamed`
  // is set.
  int colour_height;         // colour output height
  int colour_sensor_height;  // colour sensor height
  int imu_batch;             // IMU batch report threshold
  tf2::Vector3 imu_t;        // IMU origin in the base frame (m)
  // Element 3 * i + j is component i of IMU axis j. For DM2080 the first column is (0, 1, 0), so
  // the IMU's x axis points along base y, to the left.
  double imu_r[9];           // IMU axes in the base frame (columns), row-major
};

// Each row becomes one run of every `TEST_P` below. The nine rotation values must form a proper
// rotation (orthonormal, determinant +1), because they are compared with what a quaternion
// produces, and a quaternion cannot express a mirrored set of axes.
const BoardCase kBoards[] = {
    {"DM2080", false, false, false, 0, 0, 1, {0, 0, 0.0024}, {0, 0, 1, 1, 0, 0, 0, 1, 0}},
    {"BC2087",
     true,
     true,
     true,
     400,
     1200,
     1,
     {0, -0.021425, -0.009925},
     {0, 0, 1, -1, 0, 0, 0, -1, 0}},
    {"DM9098",
     true,
     true,
     false,
     360,
     1080,
     1,
     {0, -0.037945, -0.00079},
     {0, 0, -1, 0, -1, 0, -1, 0, 0}},
    {"NG9097",
     true,
     false,
     false,
     360,
     1080,
     4,
     {0, -0.04, -0.020265},
     {0, 0, -1, 0, 1, 0, 1, 0, 0}},
    {"ZXSIM01", true, true, false, 360, 1080, 1, {0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
};

/// Calibration of a simulated device of `board`, read over a short connection.
/// The calibration of a simulated device of `board`, by default one built exactly as drawn.
dai::CalibrationHandler read_calibration(const std::string& board,
                                         const std::string& unit = "ideal") {
  // The variable is process-wide and overwritten on each call (last argument 1), so it has to be
  // set before the device is opened, and the latest call decides which board is simulated.
  setenv("ZORVEX_SIM_DEVICES", ("board=" + board + ",unit=" + unit).c_str(), 1);
  dai::Device device{dai::DeviceInfo("")};
  dai::CalibrationHandler calibration = device.readCalibration();
  // Confirms that the environment setting took effect, so that a test cannot check one board's
  // expectations against another's calibration. It is an EXPECT because gtest's ASSERT macros do
  // not compile in a function that returns a value.
  EXPECT_EQ(calibration.getEepromData().boardName, board);
  // The calibration is held by value and stays usable once the connection is closed.
  device.close();
  return calibration;
}

double baseline_m(const dai::CalibrationHandler& c) {
  // The SDK answers in centimetres, hence the factor 0.01: 7.5 cm becomes 0.075 m. The `false`
  // asks for the distance from the calibrated extrinsics, not from the board's design values.
  return c.getBaselineDistance(dai::CameraBoardSocket::CAM_C, dai::CameraBoardSocket::CAM_B,
                               false) *
         0.01;
}

tf2::Quaternion quat(const geometry_msgs::msg::Quaternion& q) {
  return {q.x, q.y, q.z, q.w};
}
tf2::Vector3 vec(const geometry_msgs::msg::Vector3& v) {
  return {v.x, v.y, v.z};
}

// Holds no state: each test reads its own calibration, so the tests do not depend on the order
// they run in.
class Boards : public ::testing::TestWithParam<BoardCase> {};

/// A rotation by `angle` (rad) about a unit axis, as the calibration stores rotations.
std::vector<std::vector<float>> rotation_rows(double angle, const Eigen::Vector3d& axis) {
  // Normalised here because `AngleAxisd` expects a unit axis, while callers pass vectors such as
  // (0.2, 1.0, -0.1), whose length is about 1.02.
  const Eigen::Matrix3d R = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
  std::vector<std::vector<float>> rows(3, std::vector<float>(3));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = static_cast<float>(R(i, j));
  return rows;
}

// Takes a device calibration, gives it known rectification rotations, and checks each field of the
// resulting infos against values computed separately here from the same calibration.
TEST_P(Boards, CameraInfosDescribeTheRectifiedOutputs) {
  const BoardCase& c = GetParam();
  auto calibration = read_calibration(c.board);
  // Rectification rotations of a pair that is not already parallel, different per camera, so
  // that each info must carry its own camera's rotation.
  const auto left_rectification = rotation_rows(0.03, Eigen::Vector3d(0.2, 1.0, -0.1));
  const auto right_rectification = rotation_rows(-0.02, Eigen::Vector3d(-0.3, 1.0, 0.4));
  // Changes only the handler in memory, and has to come before `make_camera_infos`, which reads
  // the rotations from it.
  calibration.setStereoLeft(dai::CameraBoardSocket::CAM_B, left_rectification);
  calibration.setStereoRight(dai::CameraBoardSocket::CAM_C, right_rectification);
  const auto infos = zorvex_perception::make_camera_infos(
      calibration, zorvex_perception::board_profile(c.board), "cam");
  const double B = baseline_m(calibration);
  // With a zero baseline the check of the right camera's Tx further down would hold trivially, as
  // 0 equals -fx * 0.
  ASSERT_GT(B, 0.01);

  // Both projections hold the optimal new camera matrix of the left camera (free scaling 0).
  const auto left_k = calibration.getCameraIntrinsics(dai::CameraBoardSocket::CAM_B, 640, 400);
  const std::vector<float> left_d =
      calibration.getDistortionCoefficients(dai::CameraBoardSocket::CAM_B);
  cv::Matx33d K;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      K(i, j) = left_k[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  // Scaling 0 keeps only pixels that are valid after undistortion. Just the left camera's
  // intrinsics go in, and both projections are compared with the result: a shared focal length and
  // principal point are what put a scene point on the same row in both rectified images. The
  // result has the type of `K`, so it is read as double below.
  const cv::Mat rectified = cv::getOptimalNewCameraMatrix(
      K, std::vector<double>(left_d.begin(), left_d.begin() + 8), cv::Size(640, 400), 0.0);

  // Ties each info to its own socket and rotation, so swapped left and right data fail. The
  // members are references and rely on `infos` and the two rotations outliving the loop.
  const struct {
    const sensor_msgs::msg::CameraInfo& info;
    dai::CameraBoardSocket socket;
    const std::vector<std::vector<float>>& rectification;
  } stereo[] = {{infos.left, dai::CameraBoardSocket::CAM_B, left_rectification},
                {infos.right, dai::CameraBoardSocket::CAM_C, right_rectification}};
  for (const auto& s : stereo) {
    const sensor_msgs::msg::CameraInfo& info = s.info;
    SCOPED_TRACE(info.header.frame_id);
    EXPECT_EQ(info.width, 640u);
    EXPECT_EQ(info.height, 400u);
    EXPECT_EQ(info.distortion_model, "rational_polynomial");
    const std::vector<float> d = calibration.getDistortionCoefficients(s.socket);
    // Stops the test before the loop indexes eight elements. The comparisons of D, K and R can be
    // exact because widening a float to a double loses nothing.
    ASSERT_EQ(info.d.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i)
      EXPECT_EQ(info.d[i], static_cast<double>(d[i])) << i;
    // K: this camera's calibration scaled to 640 x 400.
    const auto k = calibration.getCameraIntrinsics(s.socket, 640, 400);
    // Turns the flat row-major index into row and column: i = 5 gives row 1, column 2, the
    // principal point's y.
    for (std::size_t i = 0; i < 9; ++i)
      EXPECT_EQ(info.k[i], static_cast<double>(k[i / 3][i % 3])) << "k " << i;
    // R: this camera's stereo rectification rotation.
    for (std::size_t i = 0; i < 9; ++i)
      EXPECT_EQ(info.r[i], static_cast<double>(s.rectification[i / 3][i % 3])) << "r " << i;
    // P is 3 x 4, so a row is four elements long: i = 1, j = 2 is element 6. The fourth column is
    // left to the Tx checks after the loop.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(info.p[static_cast<std::size_t>(4 * i + j)], rectified.at<double>(i, j), 1e-9)
            << "p " << i << "," << j;
    // A pinhole matrix close to the scaled calibration.
    EXPECT_NEAR(info.p[0], info.k[0], 0.05 * info.k[0]);
    // Element 5 of the 3 x 4 matrix and element 4 of the 3 x 3 matrix are both fy.
    EXPECT_NEAR(info.p[5], info.k[4], 0.05 * info.k[4]);
  }
  EXPECT_EQ(infos.left.header.frame_id, "cam_left_camera_optical_frame");
  EXPECT_EQ(infos.right.header.frame_id, "cam_right_camera_optical_frame");
  // The two projections differ only in the right camera's Tx = -fx * B.
  for (std::size_t i = 0; i < 12; ++i) {
    if (i != 3) {
      EXPECT_EQ(infos.left.p[i], infos.right.p[i]) << i;
    }
  }
  EXPECT_EQ(infos.left.p[3], 0.0);
  // Negative because the right camera sits on the +x side of the left one. With fx = 450 and B =
  // 0.075 m, Tx would be -33.75.
  EXPECT_NEAR(infos.right.p[3], -infos.right.p[0] * B, 1e-9);
  EXPECT_NEAR(infos.baseline, B, 1e-9);

  EXPECT_EQ(infos.has_rgb, c.colour_info);
  if (c.colour_info) {
    EXPECT_EQ(infos.rgb.width, 640u);
    EXPECT_EQ(infos.rgb.height, static_cast<unsigned>(c.colour_height));
    EXPECT_EQ(infos.rgb.distortion_model, "rational_polynomial");
    EXPECT_EQ(infos.rgb.header.frame_id, "cam_rgb_camera_optical_frame");
    EXPECT_GT(infos.rgb.p[0], 0.0);
    // The colour camera is not half of the stereo pair, so its R is expected to be zeros, not an
    // identity matrix.
    for (double r : infos.rgb.r)
      EXPECT_EQ(r, 0.0);
  }
}

TEST_P(Boards, StaticTreePlacesCamerasAndImu) {
  const BoardCase& c = GetParam();
  const auto calibration = read_calibration(c.board);
  const double B = baseline_m(calibration);
  builtin_interfaces::msg::Time stamp;
  // An arbitrary non-zero time, so a transform left with the default stamp of 0 is noticed.
  stamp.sec = 42;
  const auto batches = zorvex_perception::static_frame_batches(
      calibration, zorvex_perception::board_profile(c.board), "cam", B, stamp);

  // A repeated child frame would overwrite its earlier entry here while `count` still rises, so
  // comparing the two sizes below reveals duplicates. Each child in a frame tree may have only one
  // parent.
  std::map<std::string, geometry_msgs::msg::TransformStamped> by_child;
  std::size_t count = 0;
  for (const auto& batch : batches) {
    for (const auto& t : batch) {
      by_child[t.child_frame_id] = t;
      EXPECT_EQ(t.header.stamp.sec, 42);
      ++count;
    }
  }
  // Left and right cameras have a body and an optical frame each, and the IMU has one: 2 * 2 + 1 =
  // 5. A colour camera adds its own two, making 7.
  EXPECT_EQ(count, c.colour_info ? 7u : 5u);
  ASSERT_EQ(by_child.size(), count);
  EXPECT_EQ(batches.back().size(), 1u);  // the IMU frame goes alone, last
  EXPECT_EQ(batches.back()[0].child_frame_id, "cam_imu_frame");
  EXPECT_EQ(by_child.count("cam_rgb_camera_frame"), c.colour_info ? 1u : 0u);

  // The simulated rig: colour camera midway between the stereo cameras, all with one
  // orientation. Left is +y in the body axes (x forward, y left, z up).
  for (const auto& [camera, y] : {std::pair<std::string, double>{"left", B / 2},
                                  std::pair<std::string, double>{"right", -B / 2}}) {
    // `at` throws when the frame is missing, which fails the test instead of quietly adding an
    // empty transform.
    const auto& t = by_child.at("cam_" + camera + "_camera_frame");
    EXPECT_EQ(t.header.frame_id, "cam_base_frame");
    const tf2::Vector3 p = vec(t.transform.translation);
    EXPECT_NEAR(p.x(), 0.0, 1e-6) << camera;
    EXPECT_NEAR(p.y(), y, 1e-6) << camera;
    EXPECT_NEAR(p.z(), 0.0, 1e-6) << camera;
    // No rotation relative to the base. The absolute value is needed because q and -q are the same
    // rotation, so w may be +1 or -1.
    EXPECT_NEAR(std::abs(quat(t.transform.rotation).w()), 1.0, 1e-6) << camera;
    // Optical z (viewing direction) is body x; optical x (image right) is body -y.
    const auto& o = by_child.at("cam_" + camera + "_camera_optical_frame");
    EXPECT_EQ(o.header.frame_id, "cam_" + camera + "_camera_frame");
    const tf2::Quaternion q = quat(o.transform.rotation);
    // Rotating a child-frame vector by the transform's quaternion expresses it in the parent
    // frame, here the camera's body frame.
    const tf2::Vector3 forward = tf2::quatRotate(q, tf2::Vector3(0, 0, 1));
    const tf2::Vector3 right = tf2::quatRotate(q, tf2::Vector3(1, 0, 0));
    EXPECT_NEAR(forward.x(), 1.0, 1e-9);
    EXPECT_NEAR(right.y(), -1.0, 1e-9);
  }

  const auto& imu = by_child.at("cam_imu_frame");
  EXPECT_EQ(imu.header.frame_id, "cam_base_frame");
  EXPECT_NEAR(vec(imu.transform.translation).distance(c.imu_t), 0.0, 1e-12);
  const tf2::Quaternion q = quat(imu.transform.rotation);
  // Checked before the quaternion is used, since `quatRotate` does not normalise and a longer
  // quaternion would also stretch the vector.
  EXPECT_NEAR(q.length(), 1.0, 1e-9);
  // Rotating unit vector j gives column j of the rotation matrix. For DM9098 the IMU's x axis
  // becomes (0, 0, -1) in the base frame, pointing down.
  for (int j = 0; j < 3; ++j) {
    tf2::Vector3 axis(0, 0, 0);
    axis[j] = 1.0;
    const tf2::Vector3 in_base = tf2::quatRotate(q, axis);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(in_base[i], c.imu_r[3 * i + j], 1e-9) << "IMU axis " << j;
  }
}

/// Links as "<node>.<output> -> <node>.<input>", sync inputs as "Sync.inputs[<name>]".
std::multiset<std::string> links(const dai::Pipeline& pipeline) {
  // Connections refer to nodes by id, so ids are first mapped to type names. Two nodes of one type
  // share a name, and a multiset keeps both of their links where a set would merge equal ones.
  std::map<dai::Node::Id, std::string> names;
  for (const auto& node : pipeline.getAllNodes())
    names[node->id] = node->getName();
  std::multiset<std::string> out;
  for (const auto& c : pipeline.getConnections()) {
    // Sync inputs belong to a named group; other inputs have an empty group and are printed by
    // name alone.
    const std::string input =
        c.inputGroup.empty() ? c.inputName : c.inputGroup + "[" + c.inputName + "]";
    out.insert(names.at(c.outputId) + "." + c.outputName + " -> " + names.at(c.inputId) + "." +
               input);
  }
  return out;
}

template <class T>
std::vector<std::shared_ptr<const T>> nodes_of(const dai::Pipeline& pipeline) {
  // Nodes come in the pipeline's own order. The result may be empty, so callers either check the
  // size or use `at(0)`, which throws when the node is absent.
  std::vector<std::shared_ptr<const T>> found;
  for (const auto& node : pipeline.getAllNodes()) {
    if (auto typed = std::dynamic_pointer_cast<const T>(node)) found.push_back(typed);
  }
  return found;
}

TEST_P(Boards, TrackerGraphNodesSettingsAndLinks) {
  const BoardCase& c = GetParam();
  const dai::Pipeline p =
      zorvex_perception::build_device_graph(zorvex_perception::board_profile(c.board), "");

  const std::string sensor = c.colour_stereo ? "ColorCamera" : "MonoCamera";
  const std::string sensor_out = c.colour_stereo ? ".isp" : ".out";
  // The comparison is for equality, so an extra link fails as well as a missing one. Rectified
  // left feeds both the encoder and the feature tracker, and the groups leave through a single
  // output.
  std::multiset<std::string> expected = {
      sensor + sensor_out + " -> StereoDepth.left",
      sensor + sensor_out + " -> StereoDepth.right",
      "StereoDepth.rectifiedLeft -> VideoEncoder.in",
      "VideoEncoder.bitstream -> Sync.inputs[left]",
      "StereoDepth.depth -> Sync.inputs[depth]",
      "Sync.out -> XLinkOut.in",
      "IMU.out -> XLinkOut.in",
      "StereoDepth.rectifiedLeft -> FeatureTracker.inputImage",
      "FeatureTracker.outputFeatures -> Sync.inputs[feat]",
  };
  if (c.colour_streamed) {
    // The colour image goes through a video encoder too and joins the same sync group. NG9097 has
    // colour infos but must not show these links.
    expected.insert("Camera.video -> VideoEncoder.in");
    expected.insert("VideoEncoder.bitstream -> Sync.inputs[rgb]");
  }
  EXPECT_EQ(links(p), expected);
  // Looked for separately because a node without any connection would not appear in the link list.
  EXPECT_TRUE(nodes_of<dai::node::NeuralNetwork>(p).empty());
  EXPECT_TRUE(nodes_of<dai::node::ImageManip>(p).empty());

  const auto sync = nodes_of<dai::node::Sync>(p).at(0);
  // Half of the 50 ms between frames at 20 fps.
  EXPECT_EQ(sync->getSyncThreshold(), std::chrono::milliseconds(25));

  const auto imu = nodes_of<dai::node::IMU>(p).at(0);
  // The size is asserted first because the loop indexes three entries. The order of the sensors
  // counts, as they are compared by position.
  ASSERT_EQ(imu->properties.imuSensors.size(), 3u);
  const dai::IMUSensor sensors[] = {dai::IMUSensor::ACCELEROMETER,
                                    dai::IMUSensor::GYROSCOPE_UNCALIBRATED,
                                    dai::IMUSensor::ROTATION_VECTOR};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(imu->properties.imuSensors[i].sensorId, sensors[i]);
    EXPECT_EQ(imu->properties.imuSensors[i].reportRate, 200u);
  }
  // At 200 reports per second, a threshold of 4 corresponds to 20 ms of samples, against 5 ms for
  // a threshold of 1.
  EXPECT_EQ(imu->properties.batchReportThreshold, c.imu_batch);
  EXPECT_EQ(imu->properties.maxBatchReports, 10);

  std::set<std::string> streams;
  for (const auto& out : nodes_of<dai::node::XLinkOut>(p))
    streams.insert(out->getStreamName());
  EXPECT_EQ(streams, (std::set<std::string>{"camera", "imu"}));

  if (c.colour_stereo) {
    const auto cams = nodes_of<dai::node::ColorCamera>(p);
    ASSERT_EQ(cams.size(), 2u);
    for (const auto& cam : cams) {
      EXPECT_EQ(cam->properties.resolution,
                dai::ColorCameraProperties::SensorResolution::THE_1200_P);
      // The 1920 x 1200 sensor image is reduced to a third in each direction: 1920 / 3 = 640 and
      // 1200 / 3 = 400. The monochrome sensors below deliver 640 x 400 directly, so both kinds of
      // board give stereo images of one size.
      EXPECT_EQ(cam->getIspWidth(), 640);
      EXPECT_EQ(cam->getIspHeight(), 400);
      EXPECT_EQ(cam->getFps(), 20.0f);
    }
  } else {
    const auto cams = nodes_of<dai::node::MonoCamera>(p);
    ASSERT_EQ(cams.size(), 2u);
    for (const auto& cam : cams) {
      EXPECT_EQ(cam->getResolution(), dai::MonoCameraProperties::SensorResolution::THE_400_P);
      EXPECT_EQ(cam->getFps(), 20.0f);
    }
  }
  const auto colour = nodes_of<dai::node::Camera>(p);
  ASSERT_EQ(colour.size(), c.colour_streamed ? 1u : 0u);
  if (c.colour_streamed) {
    const auto& cam = colour[0];
    EXPECT_EQ(cam->getCamera(), "color");
    EXPECT_EQ(cam->getWidth(), 1920);
    EXPECT_EQ(cam->getHeight(), c.colour_sensor_height);
    EXPECT_EQ(cam->getVideoHeight(), c.colour_height);
    EXPECT_EQ(cam->getPreviewHeight(), c.colour_height);
    // One third again: 1920 becomes 640, and a height of 1080 becomes 360 or 1200 becomes 400,
    // which must agree with the heights in the board table.
    EXPECT_EQ(cam->properties.ispScale.horizNumerator, 1);
    EXPECT_EQ(cam->properties.ispScale.vertDenominator, 3);
    EXPECT_EQ(cam->getMeshSource(), dai::CameraProperties::WarpMeshSource::CALIBRATION);
  }

  const auto stereo = nodes_of<dai::node::StereoDepth>(p).at(0);
  const dai::RawStereoDepthConfig cfg = stereo->initialConfig.get();
  using Raw = dai::RawStereoDepthConfig;
  // The depth map shares its pixel grid with the rectified left image, the one that is also
  // encoded and tracked, so a feature's pixel position can be looked up directly in the depth map.
  EXPECT_EQ(cfg.algorithmControl.depthAlign, Raw::AlgorithmControl::DepthAlign::RECTIFIED_LEFT);
  EXPECT_TRUE(cfg.algorithmControl.enableSubpixel);
  // Four fractional bits divide a pixel of disparity into 16 steps.
  EXPECT_EQ(cfg.algorithmControl.subpixelFractionalBits, 4);
  EXPECT_EQ(cfg.postProcessing.median, dai::MedianFilter::KERNEL_7x7);
  EXPECT_EQ(cfg.postProcessing.brightnessFilter.maxBrightness, 255);
  EXPECT_EQ(cfg.censusTransform.kernelSize, Raw::CensusTransform::KernelSize::KERNEL_7x9);
  EXPECT_EQ(cfg.censusTransform.kernelMask, 0x05092A28C5152428ULL);
  EXPECT_EQ(cfg.costMatching.disparityWidth, Raw::CostMatching::DisparityWidth::DISPARITY_64);
  EXPECT_TRUE(cfg.costMatching.enableCompanding);
  EXPECT_EQ(cfg.costMatching.linearEquationParameters.alpha, 2);
  EXPECT_EQ(cfg.costMatching.linearEquationParameters.beta, 4);
  // The penalties of semi-global matching: P1 for a small disparity change between neighbours, the
  // larger P2 for a jump. They are the same horizontally and vertically.
  EXPECT_EQ(cfg.costAggregation.horizontalPenaltyCostP1, 100);
  EXPECT_EQ(cfg.costAggregation.horizontalPenaltyCostP2, 500);
  EXPECT_EQ(cfg.costAggregation.verticalPenaltyCostP1, 100);
  EXPECT_EQ(cfg.costAggregation.verticalPenaltyCostP2, 500);
  EXPECT_EQ(stereo->properties.mesh.stepWidth, 10);
  // The fallback -1 makes an unset value fail, since 0 is itself meaningful. It has to match the
  // scaling 0 used for the camera infos' projections, or the published matrices would not describe
  // the device's rectified images.
  EXPECT_EQ(stereo->properties.alphaScaling.value_or(-1.0f), 0.0f);

  const auto tracker = nodes_of<dai::node::FeatureTracker>(p).at(0);
  const auto tcfg = tracker->initialConfig.get();
  EXPECT_EQ(tcfg.cornerDetector.type,
            dai::RawFeatureTrackerConfig::CornerDetector::Type::SHI_THOMASI);
  EXPECT_EQ(tcfg.motionEstimator.opticalFlow.pyramidLevels, 4);
  EXPECT_EQ(tcfg.motionEstimator.opticalFlow.searchWindowWidth, 9);
  EXPECT_EQ(tcfg.motionEstimator.opticalFlow.searchWindowHeight, 9);
  EXPECT_EQ(tracker->properties.numShaves, 2);
  EXPECT_EQ(tracker->properties.numMemorySlices, 2);
}

TEST_P(Boards, EstimatorCamerasOnTheDrawingFollowTheImuMounting) {
  const BoardCase& c = GetParam();
  const auto calibration = read_calibration(c.board);
  const BoardProfile profile = zorvex_perception::board_profile(c.board);
  const auto infos = zorvex_perception::make_camera_infos(calibration, profile, "oak");
  // The placement comes from the baseline alone, so both cameras look straight along body x and
  // the expected extrinsics can be worked out by hand below.
  const auto options = zorvex_perception::make_vio_options(
      infos.left, infos.right, profile, zorvex_perception::drawing_camera_placement(infos.baseline),
      {}, true);

  // IMU axes in optical axes: body x forward -> optical z, y left -> -x, z up -> -y.
  Eigen::Matrix3d R_BI;
  for (int i = 0; i < 9; ++i)
    R_BI(i / 3, i % 3) = c.imu_r[i];
  Eigen::Matrix3d Pt;
  // Takes body vectors to optical axes: (x, y, z) becomes (-y, -z, x). The DM9098 IMU offset (0,
  // -0.037945, -0.00079) becomes (0.037945, 0.00079, 0).
  Pt << 0, -1, 0, 0, 0, -1, 1, 0, 0;
  // Rounded to float on purpose: the 1e-12 tolerance below is far finer than float rounding at
  // this size (about 2e-9 at 0.0375), so both sides have to round alike.
  const float half = static_cast<float>(infos.baseline) / 2.0f;
  const Eigen::Vector3d p_body = Pt * Eigen::Vector3d(c.imu_t.x(), c.imu_t.y(), c.imu_t.z());
  for (std::size_t id : {0u, 1u}) {
    const Eigen::VectorXd& e = options.camera_extrinsics.at(id);
    // The first four elements are the IMU-to-camera rotation as a quaternion, the last three the
    // IMU's position in the camera frame.
    ASSERT_EQ(e.size(), 7);
    // q and -q are the same rotation; the sign of the fourth element is pinned so that a single
    // form is used.
    EXPECT_GE(e(3), 0.0);
    const Eigen::Matrix3d R = zorvex_vio::quat_to_rotation(e.head<4>());
    EXPECT_LT((R - Pt * R_BI).norm(), 1e-9);
    // Camera 0 is the left one, and seen from it the IMU lies half a baseline further to the
    // right. With B = 0.075 m and the DM9098 offset, x is 0.037945 + 0.0375 = 0.075445 for the
    // left camera and 0.000445 for the right.
    const Eigen::Vector3d expected = p_body + Eigen::Vector3d(id == 0 ? half : -half, 0, 0);
    EXPECT_LT((e.tail<3>() - expected).norm(), 1e-12) << id;
    const auto& cam = options.camera_models.at(id);
    EXPECT_EQ(cam->width(), 640);
    EXPECT_EQ(cam->height(), 400);
    Eigen::Matrix<double, 8, 1> values;
    // fx, fy, cx, cy from the left projection, for both cameras. The four distortion terms are
    // zero because the images reach the estimator already rectified.
    values << infos.left.p[0], infos.left.p[5], infos.left.p[2], infos.left.p[6], 0, 0, 0, 0;
    EXPECT_EQ(Eigen::VectorXd(cam->calibration()), Eigen::VectorXd(values));
  }
  const zorvex_vio::InertialInitializerOptions init = options.initializer_options();
  EXPECT_EQ(init.camera_extrinsics.at(1), options.camera_extrinsics.at(1));
  // Compares pointers: the initializer has to use the same camera model object as the estimator,
  // not an equal one.
  EXPECT_EQ(init.camera_models.at(0), options.camera_models.at(0));
  EXPECT_NO_THROW(zorvex_vio::VioManager{options});
}

TEST_P(Boards, EstimatorCamerasSitWhereTheCalibrationMeasuredThem) {
  // A unit built within factory tolerances: rectification rotations, camera centres off their
  // drawing. Boards with a colour camera place the rectified cameras as the unit really has
  // them; the board without one keeps the drawing, having no reference for them.
  const BoardCase& c = GetParam();
  const auto calibration = read_calibration(c.board, "realistic");
  const BoardProfile profile = zorvex_perception::board_profile(c.board);
  const auto infos = zorvex_perception::make_camera_infos(calibration, profile, "oak");
  const zorvex_perception::RectifiedCameraPlacement placement =
      zorvex_perception::calibrated_camera_placement(calibration, profile, infos.baseline);
  zorvex_dai_sim::VirtualDeviceConfig device;
  device.board = c.board;
  // The reference geometry comes from the simulator's own model of the unit, independent of the
  // calibration code under test.
  const zorvex_sim::StereoRig unit = zorvex_dai_sim::device_rig(device);
  const zorvex_sim::StereoRig known = c.colour_info ? unit : unit.calibrated();
  // An empty reason means that the calibration was used; the board without colour must state why
  // it was not.
  EXPECT_EQ(placement.fallback_reason.empty(), c.colour_info) << placement.fallback_reason;
  // Looser than the 1e-9 of the drawing test, because this placement is derived from calibration
  // values stored as floats.
  EXPECT_LT((placement.R_CtoB - known.R_CtoB()).norm(), 1e-5);
  for (int cam = 0; cam < 2; ++cam)
    EXPECT_LT((placement.p_CinB[cam] - known.p_CinB(cam)).norm(), 2e-6) << cam;

  // The estimator's extrinsics put the IMU at the board table's mounting in that placement.
  const auto options =
      zorvex_perception::make_vio_options(infos.left, infos.right, profile, placement, {}, true);
  zorvex_sim::StereoRig expected = known;
  // The IMU's own build errors are removed from the reference, since the options take its mounting
  // from the board profile; the camera errors stay in.
  expected.unit.imu_rotation.setIdentity();
  expected.unit.imu_offset.setZero();
  for (int cam = 0; cam < 2; ++cam) {
    const Eigen::VectorXd& e = options.camera_extrinsics.at(static_cast<std::size_t>(cam));
    EXPECT_LT((zorvex_vio::quat_to_rotation(e.head<4>()) - expected.R_ItoC()).norm(), 1e-5);
    EXPECT_LT((e.tail<3>() - expected.p_IinC(cam)).norm(), 2e-6) << cam;
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, Boards, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<BoardCase>& info) {
                           // Becomes the suffix of the test name, so board names in the table must
                           // be unique and hold only letters, digits and underscores.
                           return info.param.board;
                         });

TEST(CameraInfos, CalibrationsThatCannotBeDescribedAreRefused) {
  // The camera infos are rational polynomial (8 coefficients): a calibration with fewer, such as
  // a fisheye model's 4, or without a camera matrix or rectification rotation, is refused with
  // the reason instead of being read past its end.
  struct Case {
    const char* name;
    std::function<void(dai::CalibrationHandler&)> spoil;
    // Null when only the refusal matters and the wording is left unchecked.
    const char* message;
  };
  const auto fisheye = [](dai::CameraBoardSocket socket) {
    // Captures the socket by value, because the returned function is called after `fisheye` has
    // returned.
    return [socket](dai::CalibrationHandler& c) {
      c.setCameraType(socket, dai::CameraModel::Fisheye);
      c.setDistortionCoefficients(socket, {0.1f, 0.01f, 0.0f, 0.0f});
    };
  };
  const std::vector<Case> cases = {
      {"fisheye left", fisheye(dai::CameraBoardSocket::CAM_B),
       "Calibration of camera CAM_B has 4 distortion coefficients; the rational polynomial model "
       "needs 8"},
      {"fisheye colour", fisheye(dai::CameraBoardSocket::CAM_A),
       "Calibration of camera CAM_A has 4 distortion coefficients; the rational polynomial model "
       "needs 8"},
      // The SDK refuses to return it, with a message of its own.
      {"no rectification rotation",
       [](dai::CalibrationHandler& c) { c.setStereoLeft(dai::CameraBoardSocket::CAM_B, {}); },
       nullptr},
  };
  const dai::CalibrationHandler good = read_calibration("DM9098");
  for (const Case& c : cases) {
    // A fresh copy per case, so that one case's damage does not carry over into the next.
    dai::CalibrationHandler calibration = good;
    c.spoil(calibration);
    try {
      zorvex_perception::make_camera_infos(calibration, zorvex_perception::board_profile("DM9098"),
                                           "oak");
      // Reached only when nothing was thrown. An exception of another type than `runtime_error` is
      // not caught here and fails the test through gtest.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error& e) {
      if (c.message != nullptr) {
        EXPECT_STREQ(e.what(), c.message) << c.name;
      }
    }
  }
}

TEST(CameraPlacement, CalibrationsThatCannotPlaceTheCamerasFallBackToTheDrawing) {
  struct Case {
    const char* name;
    std::function<void(dai::CalibrationHandler&)> spoil;
    const char* reason;  // part of the fallback reason
  };
  const std::vector<Case> cases = {
      {"no rectification rotation",
       [](dai::CalibrationHandler& c) { c.setStereoLeft(dai::CameraBoardSocket::CAM_B, {}); },
       "without stereo extrinsics or rectification"},
      {"left and right axes 3 degrees apart",
       [](dai::CalibrationHandler& c) {
         // Turning only the left rotation makes the two cameras' rectified axes disagree by far
         // more than the build tolerances of the realistic unit.
         c.setStereoLeft(dai::CameraBoardSocket::CAM_B,
                         rotation_rows(3.0 * M_PI / 180.0, Eigen::Vector3d(0, 1, 0)));
       },
       "axes differ by"},
  };
  const BoardProfile profile = zorvex_perception::board_profile("DM9098");
  const dai::CalibrationHandler good = read_calibration("DM9098", "realistic");
  const double B = baseline_m(good);
  const auto drawing = zorvex_perception::drawing_camera_placement(B);
  for (const Case& c : cases) {
    dai::CalibrationHandler calibration = good;
    c.spoil(calibration);
    const auto placement = zorvex_perception::calibrated_camera_placement(calibration, profile, B);
    // Matches part of the text, leaving the rest of the message, such as a measured angle, free to
    // vary.
    EXPECT_NE(placement.fallback_reason.find(c.reason), std::string::npos)
        << c.name << ": " << placement.fallback_reason;
    // Exact equality: the fallback has to return the drawing itself, not a mix of it and the
    // rejected calibration.
    EXPECT_EQ(placement.R_CtoB, drawing.R_CtoB) << c.name;
    EXPECT_EQ(placement.p_CinB[0], drawing.p_CinB[0]) << c.name;
  }
}

// DM2080 has no colour info while the profile for an unmatched name does, so this flag tells a hit
// from a miss. A different case or a trailing space is a miss, and a miss yields a usable profile
// instead of an error.
TEST(BoardProfile, LookupIsExactAndCaseSensitive) {
  EXPECT_FALSE(zorvex_perception::board_profile("DM2080").has_colour_info);
  EXPECT_TRUE(zorvex_perception::board_profile("dm2080").has_colour_info);
  EXPECT_TRUE(zorvex_perception::board_profile("DM2080 ").has_colour_info);
  EXPECT_EQ(zorvex_perception::board_profile("").imu_batch_threshold, 1);
}

TEST(ExtrinsicConversion, OpticalAxesBecomeBodyAxes) {
  // Source camera 7.5 cm to the right of the destination (optical +x) and 1 cm below it
  // (optical +y), rotated 90 degrees about optical y (its z axis points along the
  // destination's x).
  const std::vector<std::vector<float>> e = {
      {0, 0, 1, 7.5f}, {0, 1, 0, 1.0f}, {-1, 0, 0, 0.0f}, {0, 0, 0, 1}};
  // The input is a 4 x 4 matrix with its translation in centimetres in the last column; the result
  // is in metres and body axes.
  const auto t = zorvex_perception::body_transform_from_extrinsic(e);
  // Body axes: right is -y, below is -z.
  EXPECT_NEAR(t.translation.x, 0.0, 1e-9);
  // 7.5 cm to the right becomes -0.075 m along y, and in the next check 1 cm down becomes -0.01 m
  // along z.
  EXPECT_NEAR(t.translation.y, -0.075, 1e-7);
  EXPECT_NEAR(t.translation.z, -0.01, 1e-7);
  // Optical y (down) is the rotation axis: body -z. Source forward (body x) maps to where the
  // destination's optical x points, body -y.
  const tf2::Quaternion q = quat(t.rotation);
  const tf2::Vector3 forward = tf2::quatRotate(q, tf2::Vector3(1, 0, 0));
  EXPECT_NEAR(forward.y(), -1.0, 1e-6);
  // A matrix with too few rows must be refused before its elements are read.
  EXPECT_THROW(zorvex_perception::body_transform_from_extrinsic({{1, 0, 0}}), std::runtime_error);
}

}  // namespace
