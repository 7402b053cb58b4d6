// Calibration of the simulated boards: values the node reads must describe the unit's stereo rig
// as a factory measures it (the drawing on an ideal unit) and the board's IMU mounting as drawn,
// and the handler must scale and chain like the SDK.
#include <cmath>
#include <stdexcept>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <Eigen/Core>

#include "test_support.hpp"
#include "zorvex_dai_sim/device_config.hpp"
#include "zorvex_sim/stereo_rig.hpp"

namespace {

using dai::CameraBoardSocket;

// colour picks the branch a test takes. colourHeight is read by the ideal-unit test alone, and
// there only when colour is true, so the value given for a board without a colour camera has no
// effect.
struct BoardCase {
  const char* board;
  bool colour;
  int colourHeight;  // of the node's colour camera info at 640 columns
};

class BoardCalibration : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardCalibration, IdealUnitMatchesTheDrawing) {
  const BoardCase c = GetParam();
  dai_test::use_devices(std::string("unit=ideal,board=") + c.board);
  dai::Device device(dai::DeviceInfo(""));
  const dai::CalibrationHandler cal = device.readCalibration();
  device.close();
  EXPECT_EQ(cal.getEepromData().boardName, c.board);

  // No unit is drawn into this rig, so it keeps the drawing's values: the expectation for an ideal
  // unit.
  zorvex_sim::StereoRig rig;
  rig.board = zorvex_sim::board_profile(c.board);
  for (CameraBoardSocket s : {CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C}) {
    const auto K = cal.getCameraIntrinsics(s, 640, 400);
    EXPECT_NEAR(K[0][0], rig.fx, 1e-3);
    EXPECT_NEAR(K[1][1], rig.fy, 1e-3);
    EXPECT_NEAR(K[0][2], rig.cx, 1e-3);
    EXPECT_NEAR(K[1][2], rig.cy, 1e-3);
    const auto d = cal.getDistortionCoefficients(s);
    ASSERT_EQ(d.size(), 14u);
    for (float v : d)
      EXPECT_EQ(v, 0.0f);
  }
  // The handler answers in centimetres and the rig holds metres, hence the factor 100. The last
  // argument, false, asks for the measured translation instead of the design one.
  EXPECT_NEAR(cal.getBaselineDistance(CameraBoardSocket::CAM_C, CameraBoardSocket::CAM_B, false),
              rig.baseline * 100.0, 1e-4);
  const auto R1 = cal.getStereoLeftRectificationRotation();
  const auto R2 = cal.getStereoRightRectificationRotation();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Compared exactly, without a tolerance: an ideal unit needs no rectification, so the stored
      // rotations must be the identity itself.
      EXPECT_EQ(R1[i][j], i == j ? 1.0f : 0.0f);
      EXPECT_EQ(R2[i][j], i == j ? 1.0f : 0.0f);
    }

  // Left camera frame in the base frame, derived the way the node derives it: from the
  // extrinsics to the colour camera (optical axes converted to body axes), or midway between
  // the stereo cameras without a colour camera.
  Eigen::Vector3d left_in_base;
  if (c.colour) {
    const auto E =
        cal.getCameraExtrinsics(CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_A, false);
    // The axes must be parallel here, because the IMU check at the end turns body axes into left
    // optical axes with a fixed matrix and would miss any tilt between the two cameras.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(E[i][j], i == j ? 1.0 : 0.0, 1e-6);
    // The last column is the left camera's centre in the colour optical frame (x right, y down, z
    // forward), in centimetres. Body x is optical z, body y is minus optical x and body z is minus
    // optical y. A left camera 3.75 cm to the left has the column (-3.75, 0, 0), which becomes (0,
    // 0.0375, 0) m.
    left_in_base = Eigen::Vector3d(E[2][3], -E[0][3], -E[1][3]) * 0.01;
    const auto Kc = cal.getCameraIntrinsics(CameraBoardSocket::CAM_A, 640, c.colourHeight);
    EXPECT_NEAR(Kc[0][0], rig.fx, 0.01);
    // The centre of 640 pixels numbered from 0 is 319.5. The tolerance of half a pixel also admits
    // a principal point stored as 320.
    EXPECT_NEAR(Kc[0][2], 319.5, 0.5);
    EXPECT_NEAR(Kc[1][2], (c.colourHeight - 1) / 2.0, 0.5);
  } else {
    EXPECT_THROW(cal.getCameraIntrinsics(CameraBoardSocket::CAM_A, 640, 360), std::out_of_range);
    // With a 7.5 cm baseline this gives 0.0375 m, placed on +y because body y points left.
    const float half = static_cast<float>(cal.getBaselineDistance(CameraBoardSocket::CAM_C,
                                                                  CameraBoardSocket::CAM_B, false) *
                                          0.01) /
                       2.0f;
    left_in_base = Eigen::Vector3d(0, half, 0);
  }
  // The IMU seen from the left optical frame must be where the simulator puts it.
  Eigen::Matrix3d Pt;
  // Body to optical axes, the transpose of the optical-to-body matrix: the body vector (1, 2, 3)
  // becomes (-2, -3, 1).
  Pt << 0, -1, 0, 0, 0, -1, 1, 0, 0;
  // Both positions are in the base frame, so their difference is the vector from the left camera
  // to the IMU; it is then expressed in the camera's axes.
  const Eigen::Vector3d imu_in_left = Pt * (rig.board.t_BI - left_in_base);
  EXPECT_NEAR((imu_in_left - rig.p_IinC(0)).norm(), 0.0, 1e-6) << imu_in_left.transpose();
}

// The board name becomes the suffix of the test name, which GoogleTest limits to letters, digits
// and underscores. BC2087 is asked for its colour intrinsics at 400 rows, the others with a colour
// camera at 360.
INSTANTIATE_TEST_SUITE_P(Boards, BoardCalibration,
                         ::testing::Values(BoardCase{"ZXSIM01", true, 360},
                                           BoardCase{"DM2080", false, 360},
                                           BoardCase{"BC2087", true, 400},
                                           BoardCase{"DM9098", true, 360},
                                           BoardCase{"NG9097", true, 360}),
                         [](const auto& info) { return std::string(info.param.board); });

// Reads just the upper left 3 x 3 block, so it takes both the 3 x 3 rectification rotations and
// the 4 x 4 extrinsics.
Eigen::Matrix3d rotation_of(const std::vector<std::vector<float>>& m) {
  Eigen::Matrix3d R;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      R(i, j) = m[i][j];
  return R;
}
// Needs rows of at least four columns, so it suits extrinsics and not the rectification rotations.
// The result stays in the handler's centimetres; callers multiply by 0.01 before comparing with
// the rig.
Eigen::Vector3d translation_of(const std::vector<std::vector<float>>& m) {
  return {m[0][3], m[1][3], m[2][3]};
}
// The largest single deviation, so a bound on it holds for each element. The matrix must not be
// empty, since maxCoeff has no result then.
double max_abs(const Eigen::MatrixXd& m) {
  return m.cwiseAbs().maxCoeff();
}

// The device list has to be set before the device is opened. The handler is returned after the
// device is closed and is used on its own from then on.
dai::CalibrationHandler read_calibration(const std::string& devices) {
  dai_test::use_devices(devices);
  dai::Device device(dai::DeviceInfo(""));
  dai::CalibrationHandler cal = device.readCalibration();
  device.close();
  return cal;
}

class RealisticUnit : public ::testing::TestWithParam<BoardCase> {};

// A realistic unit (the default) stores what a factory measures of the unit drawn from the seed:
// the rectified cameras' axes and centres follow from the raw cameras' extrinsics and the
// rectification rotations; the IMU mounting stays the drawing's.
TEST_P(RealisticUnit, CalibrationDescribesTheDrawnUnit) {
  const BoardCase c = GetParam();
  const auto cal = read_calibration(std::string("seed=7,board=") + c.board);
  zorvex_sim::StereoRig rig;
  rig.board = zorvex_sim::board_profile(c.board);
  // The seed must equal the one in the device list above; otherwise the rig and the device
  // describe different units.
  zorvex_sim::draw_unit(rig, 7);
  Eigen::Matrix3d P;  // optical -> body axes
  P << 0, 0, 1, -1, 0, 0, 0, -1, 0;

  const auto K = cal.getCameraIntrinsics(CameraBoardSocket::CAM_B, 640, 400);
  EXPECT_NEAR(K[0][0], rig.fx, 1e-3);
  EXPECT_NEAR(K[1][1], rig.fy, 1e-3);
  EXPECT_NEAR(K[0][2], rig.cx, 1e-3);
  EXPECT_NEAR(K[1][2], rig.cy, 1e-3);
  EXPECT_NEAR(
      cal.getBaselineDistance(CameraBoardSocket::CAM_C, CameraBoardSocket::CAM_B, false) * 0.01,
      rig.baseline, 1e-6);
  // With true the handler uses the stored design translation, which stays 7.5 cm whatever the seed
  // draws, while the measured baseline above varies with the unit.
  EXPECT_FLOAT_EQ(cal.getBaselineDistance(CameraBoardSocket::CAM_C, CameraBoardSocket::CAM_B, true),
                  7.5f);  // the drawing's

  const Eigen::Matrix3d rect[2] = {rotation_of(cal.getStereoLeftRectificationRotation()),
                                   rotation_of(cal.getStereoRightRectificationRotation())};
  // Without this the checks below could pass on a device that ignored the unit setting and stored
  // identity rotations.
  EXPECT_GT(max_abs(rect[0] - Eigen::Matrix3d::Identity()), 1e-4);  // not the drawing
  const CameraBoardSocket socket[2] = {CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C};
  if (c.colour) {
    // Rectified -> raw -> colour optical frame, turned into body axes.
    for (int cam = 0; cam < 2; ++cam) {
      const auto E = cal.getCameraExtrinsics(socket[cam], CameraBoardSocket::CAM_A, false);
      // Read from the right: the transposed rectification goes from rectified to raw axes, the
      // extrinsics from raw to colour, and P from optical to body axes. Both cameras are compared
      // with the same rotation because the rectified pair is parallel.
      EXPECT_LT(max_abs(P * rotation_of(E) * rect[cam].transpose() - rig.R_CtoB()), 1e-6) << cam;
      // Rectification turns a camera about its own centre, so the centre needs no rectification
      // factor, only the change of axes and of unit.
      EXPECT_LT(max_abs(P * translation_of(E) * 0.01 - rig.p_CinB(cam)), 1e-6) << cam;
    }
  } else {
    EXPECT_THROW(cal.getCameraExtrinsics(CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_A),
                 std::runtime_error);
  }
  // Every board: the rectified pair is parallel, the left camera on the right one's -x axis.
  const auto E = cal.getCameraExtrinsics(CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C, false);
  EXPECT_LT(max_abs(rect[1] * rotation_of(E) * rect[0].transpose() - Eigen::Matrix3d::Identity()),
            1e-6);
  EXPECT_LT(max_abs(rect[1] * translation_of(E) * 0.01 - Eigen::Vector3d(-rig.baseline, 0.0, 0.0)),
            1e-6);
  for (int cam = 0; cam < 2; ++cam)
    EXPECT_LT(max_abs(rect[cam] - rig.unit.rectification[cam]), 1e-6) << cam;

  // The IMU is compared through the right camera, index 1 in the rig, and with the drawing_
  // accessors, since the drawn unit's camera errors must not leak into the IMU mounting.
  const auto imu = cal.getImuToCameraExtrinsics(CameraBoardSocket::CAM_C, false);
  EXPECT_LT(max_abs(rotation_of(imu) - rig.drawing_R_ItoC()), 1e-7);
  EXPECT_LT(max_abs(translation_of(imu) * 0.01 - rig.drawing_p_IinC(1)), 1e-8);
}

// The heights are 0 because this suite does not read them.
INSTANTIATE_TEST_SUITE_P(Boards, RealisticUnit,
                         ::testing::Values(BoardCase{"ZXSIM01", true, 0},
                                           BoardCase{"DM2080", false, 0},
                                           BoardCase{"BC2087", true, 0},
                                           BoardCase{"DM9098", true, 0},
                                           BoardCase{"NG9097", true, 0}),
                         [](const auto& info) { return std::string(info.param.board); });

TEST(Units, TheSeedChoosesTheUnit) {
  // Builds the calibration memory straight from the device list without opening a device. The
  // tuples compare floats exactly, so equality demands a repeatable draw, while inequality needs
  // just one value to differ.
  auto stored = [](const std::string& devices) {
    const dai::EepromData e =
        zorvex_dai_sim::make_eeprom(zorvex_dai_sim::parse_device_list(devices).at(0));
    const auto& left = e.cameraData.at(CameraBoardSocket::CAM_B);
    return std::make_tuple(left.intrinsicMatrix, left.extrinsics.rotationMatrix,
                           left.extrinsics.translation.x, left.extrinsics.translation.y,
                           e.stereoRectificationData.rectifiedRotationLeft);
  };
  EXPECT_EQ(stored("board=DM9098,seed=3"), stored("board=DM9098,seed=3,unit=realistic"));
  EXPECT_NE(stored("board=DM9098,seed=3"), stored("board=DM9098,seed=4"));
  EXPECT_NE(stored("board=DM9098,seed=3"), stored("board=DM9098,seed=3,unit=ideal"));
}

TEST(Units, KeysTakeTheUnitAndTheTracker) {
  using zorvex_dai_sim::parse_device_list;
  EXPECT_TRUE(parse_device_list("board=DM9098").at(0).realisticUnit);
  EXPECT_TRUE(parse_device_list("unit=realistic").at(0).realisticUnit);
  EXPECT_FALSE(parse_device_list("unit=ideal").at(0).realisticUnit);
  EXPECT_TRUE(parse_device_list("board=DM9098").at(0).imageTracker);
  EXPECT_TRUE(parse_device_list("tracker=image").at(0).imageTracker);
  EXPECT_FALSE(parse_device_list("tracker=projection").at(0).imageTracker);
  // Values are matched whole and with case, so an empty value and "Ideal" are refused like an
  // unknown word.
  const std::pair<const char*, const char*> bad[] = {
      {"unit=", "unit must be realistic or ideal"},
      {"unit=Ideal", "unit must be realistic or ideal"},
      {"unit=exact", "unit must be realistic or ideal"},
      {"tracker=", "tracker must be image or projection"},
      {"tracker=klt", "tracker must be image or projection"},
  };
  for (const auto& [text, message] : bad) {
    try {
      parse_device_list(text);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      // The wording is searched for within the message, so text around it may change. An exception
      // of another type is not caught here and fails the test.
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

// Intrinsics of a 1280 x 800 calibration with fx = 800, cx = 640, cy = 400.
dai::CalibrationHandler simple_handler() {
  // Two links are stored, B to C and C to A, so B to A has to be chained. Design translations,
  // rectification rotations, IMU extrinsics and the socket CAM_D are left out on purpose of the
  // refusal checks, so adding them here would break those.
  dai::CalibrationHandler h;
  h.setCameraIntrinsics(CameraBoardSocket::CAM_B, {{800, 0, 640}, {0, 800, 400}, {0, 0, 1}}, 1280,
                        800);
  h.setCameraIntrinsics(CameraBoardSocket::CAM_C, {{800, 0, 640}, {0, 800, 400}, {0, 0, 1}}, 1280,
                        800);
  h.setCameraIntrinsics(CameraBoardSocket::CAM_A, {{1200, 0, 960}, {0, 1200, 540}, {0, 0, 1}}, 1920,
                        1080);
  // A quarter turn about z, followed in the next link by one about x. The two do not commute, so
  // chaining them in the wrong order changes the result.
  h.setCameraExtrinsics(CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C,
                        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {-7.5f, 0.5f, 0.2f});
  h.setCameraExtrinsics(CameraBoardSocket::CAM_C, CameraBoardSocket::CAM_A,
                        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {3.75f, 0, 1.0f});
  return h;
}

TEST(CalibrationHandler, ScalesIntrinsicsLikeTheSdk) {
  const auto h = simple_handler();
  struct Case {
    int w, h;
    bool keep;
    float fx, fy, cx, cy;
  };
  // For 640 x 360 the scales are 640/1280 = 0.5 and 360/800 = 0.45. Keeping the aspect ratio takes
  // the larger, giving 640 x 400 with cy = 200, and the crop of 20 rows leaves 180. Separate
  // scales also give cy = 400 * 0.45 = 180, so fy, 400 against 360, is what tells the two modes
  // apart.
  const Case cases[] = {
      {640, 400, true, 400, 400, 320, 200},   // same aspect ratio
      {640, 360, true, 400, 400, 320, 180},   // 0.5 covers, 20 rows cropped top and bottom
      {640, 360, false, 400, 360, 320, 180},  // separate scales
      {-1, 400, true, 400, 400, 320, 200},    // width follows the aspect ratio
      {1280, 800, true, 800, 800, 640, 400},  // unchanged
  };
  for (const Case& c : cases) {
    const auto K = h.getCameraIntrinsics(CameraBoardSocket::CAM_B, c.w, c.h, {}, {}, c.keep);
    EXPECT_FLOAT_EQ(K[0][0], c.fx) << c.w << "x" << c.h << " keep " << c.keep;
    EXPECT_FLOAT_EQ(K[1][1], c.fy) << c.w << "x" << c.h << " keep " << c.keep;
    EXPECT_FLOAT_EQ(K[0][2], c.cx) << c.w << "x" << c.h << " keep " << c.keep;
    EXPECT_FLOAT_EQ(K[1][2], c.cy) << c.w << "x" << c.h << " keep " << c.keep;
  }
  // The crop's top left corner becomes the new origin: cx = 320 - 10 = 310 and cy = 200 - 20 =
  // 180. Focal lengths are not affected by a crop.
  const auto cropped =
      h.getCameraIntrinsics(CameraBoardSocket::CAM_B, 640, 400, {10, 20}, {330, 220});
  EXPECT_FLOAT_EQ(cropped[0][2], 310);
  EXPECT_FLOAT_EQ(cropped[1][2], 180);
  // Here the left edge, 100, lies beyond the right edge, 30; in the next call the right edge, 700,
  // lies outside the 640 columns. Both are runtime errors, whereas a socket without calibration
  // raises out_of_range.
  EXPECT_THROW(h.getCameraIntrinsics(CameraBoardSocket::CAM_B, 640, 400, {100, 20}, {30, 220}),
               std::runtime_error);
  EXPECT_THROW(h.getCameraIntrinsics(CameraBoardSocket::CAM_B, 640, 400, {0, 0}, {700, 220}),
               std::runtime_error);
  EXPECT_THROW(h.getCameraIntrinsics(CameraBoardSocket::CAM_D, 640, 400), std::out_of_range);
}

TEST(CalibrationHandler, ChainsAndInvertsExtrinsicsInCentimetres) {
  const auto h = simple_handler();
  auto mat = [](const std::vector<std::vector<float>>& m) {
    Eigen::Matrix4d out;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        out(i, j) = m[i][j];
    return out;
  };
  const Eigen::Matrix4d BtoC =
      mat(h.getCameraExtrinsics(CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C));
  const Eigen::Matrix4d CtoA =
      mat(h.getCameraExtrinsics(CameraBoardSocket::CAM_C, CameraBoardSocket::CAM_A));
  const Eigen::Matrix4d BtoA =
      mat(h.getCameraExtrinsics(CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_A));
  const Eigen::Matrix4d AtoB =
      mat(h.getCameraExtrinsics(CameraBoardSocket::CAM_A, CameraBoardSocket::CAM_B));
  const Eigen::Matrix4d CtoB =
      mat(h.getCameraExtrinsics(CameraBoardSocket::CAM_C, CameraBoardSocket::CAM_B));
  // Points are column vectors, so the first step stands on the right. The left camera's centre is
  // (-7.5, 0.5, 0.2) in C; the second rotation makes it (-7.5, -0.2, 0.5), and adding (3.75, 0, 1)
  // gives (-3.75, -0.2, 1.5) in A.
  EXPECT_NEAR((BtoA - CtoA * BtoC).norm(), 0.0, 1e-5);
  // A to B runs against both stored links, so this covers inverting a whole chain; the next check
  // inverts a single link.
  EXPECT_NEAR((AtoB * BtoA - Eigen::Matrix4d::Identity()).norm(), 0.0, 1e-5);
  EXPECT_NEAR((CtoB * BtoC - Eigen::Matrix4d::Identity()).norm(), 0.0, 1e-5);
  // The baseline is the length of the full translation, about 7.519 cm, not its x part of 7.5.
  // Asking from C to B reverses the stored link, which leaves the length unchanged.
  EXPECT_NEAR(h.getBaselineDistance(CameraBoardSocket::CAM_C, CameraBoardSocket::CAM_B, false),
              std::sqrt(7.5 * 7.5 + 0.5 * 0.5 + 0.2 * 0.2), 1e-4);
  // The design translation is not stored here, so using it is refused.
  EXPECT_THROW(h.getBaselineDistance(), std::runtime_error);
  // No stored link leads to CAM_D. This is a runtime error, unlike the out_of_range for missing
  // intrinsics.
  EXPECT_THROW(h.getCameraExtrinsics(CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_D),
               std::runtime_error);
  EXPECT_THROW(h.getStereoLeftRectificationRotation(), std::runtime_error);
  EXPECT_THROW(h.getImuToCameraExtrinsics(CameraBoardSocket::CAM_A), std::runtime_error);
}

}  // namespace
