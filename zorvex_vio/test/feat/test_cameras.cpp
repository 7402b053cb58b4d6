#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "zorvex_vio/feat/cam_equi.hpp"
#include "zorvex_vio/feat/cam_radtan.hpp"

namespace zorvex_vio {
namespace {

// A calibrated camera of one model, as a test case.
struct CameraCase {
  std::string name;
  std::function<std::shared_ptr<CamBase>()> make;
};

Eigen::MatrixXd values(std::initializer_list<double> v) {
  Eigen::MatrixXd m(static_cast<Eigen::Index>(v.size()), 1);
  Eigen::Index k = 0;
  for (double x : v)
    m(k++) = x;
  return m;
}

template <typename Model>
std::function<std::shared_ptr<CamBase>()> factory(int w, int h, Eigen::MatrixXd calib) {
  return [=] {
    auto cam = std::make_shared<Model>(w, h);
    cam->set_calibration(calib);
    return cam;
  };
}

// Lenses of the kinds the system meets: a wide pinhole with strong barrel distortion, a
// rectified pinhole without distortion, a mild pinhole, and two fisheyes.
std::vector<CameraCase> camera_cases() {
  return {
      {"RadtanBarrel", factory<CamRadtan>(752, 480,
                                          values({458.654, 457.296, 367.215, 248.375, -0.28340811,
                                                  0.07395907, 0.00019359, 1.76187114e-05}))},
      {"RadtanRectified",
       factory<CamRadtan>(640, 400, values({451.2, 451.2, 322.4, 201.7, 0, 0, 0, 0}))},
      {"RadtanMild",
       factory<CamRadtan>(640, 480,
                          values({520.0, 515.0, 318.0, 242.0, -0.05, 0.01, 0.001, -0.0008}))},
      {"EquiWide", factory<CamEqui>(512, 512,
                                    values({190.978, 190.973, 254.932, 256.897, 0.00348238,
                                            0.00071503, -0.00205344, 0.00020294}))},
      {"EquiStrong",
       factory<CamEqui>(640, 480,
                        values({280.0, 281.0, 321.0, 239.0, -0.02, 0.004, -0.001, 0.0002}))},
  };
}

// Pixels spread over the whole image: a grid including the four corners and the border. A
// fisheye image's corners can lie outside the lens's image circle (rays beyond 90 degrees), where
// the model has no inverse; only pixels within 75 degrees of the axis are used for it.
std::vector<cv::Point2f> image_grid(const CamBase& cam) {
  const Eigen::MatrixXd& k = cam.calibration();
  const bool fisheye = dynamic_cast<const CamEqui*>(&cam) != nullptr;
  std::vector<cv::Point2f> pixels;
  const int steps = 8;
  for (int i = 0; i <= steps; ++i) {
    for (int j = 0; j <= steps; ++j) {
      const cv::Point2f p(static_cast<float>(cam.width() - 1) * i / steps,
                          static_cast<float>(cam.height() - 1) * j / steps);
      const double theta_d = std::hypot((p.x - k(2)) / k(0), (p.y - k(3)) / k(1));
      if (fisheye && theta_d > 75.0 * M_PI / 180.0) continue;
      pixels.push_back(p);
    }
  }
  return pixels;
}

TEST(CameraModels, UndistortThenDistortReturnsThePixelAcrossTheImage) {
  for (const CameraCase& c : camera_cases()) {
    const auto cam = c.make();
    for (const cv::Point2f& pixel : image_grid(*cam)) {
      const cv::Point2f n = cam->undistort_point(pixel);
      const cv::Point2f back = cam->distort_point(n);
      EXPECT_NEAR(back.x, pixel.x, 0.01) << c.name << " at " << pixel;
      EXPECT_NEAR(back.y, pixel.y, 0.01) << c.name << " at " << pixel;
    }
  }
}

TEST(CameraModels, DistortThenUndistortReturnsTheNormalizedPoint) {
  for (const CameraCase& c : camera_cases()) {
    const auto cam = c.make();
    for (const cv::Point2f& pixel : image_grid(*cam)) {
      // Normalized points that land inside the image.
      const cv::Point2f n = cam->undistort_point(pixel) * 0.9f;
      const cv::Point2f again = cam->undistort_point(cam->distort_point(n));
      EXPECT_NEAR(again.x, n.x, 1e-4) << c.name << " at " << n;
      EXPECT_NEAR(again.y, n.y, 1e-4) << c.name << " at " << n;
    }
  }
}

TEST(CameraModels, DoublePrecisionFormsMatchTheFloatForms) {
  for (const CameraCase& c : camera_cases()) {
    const auto cam = c.make();
    const cv::Point2f n(0.21f, -0.13f);
    const cv::Point2f uv = cam->distort_point(n);
    const Eigen::Vector2d uv_d = cam->distort_point(Eigen::Vector2d(0.21, -0.13));
    EXPECT_EQ(uv_d.x(), static_cast<double>(uv.x)) << c.name;
    EXPECT_EQ(uv_d.y(), static_cast<double>(uv.y)) << c.name;
    const cv::Point2f back = cam->undistort_point(uv);
    const Eigen::Vector2d back_d = cam->undistort_point(uv_d);
    EXPECT_EQ(back_d.x(), static_cast<double>(back.x)) << c.name;
    EXPECT_EQ(back_d.y(), static_cast<double>(back.y)) << c.name;
  }
}

// Central differences of the (float) distortion with steps large enough that the float
// rounding of the pixel (~1e-4 px) stays well below the tolerance.
TEST(CameraModels, JacobiansMatchNumericalDifferentiation) {
  for (const CameraCase& c : camera_cases()) {
    const auto cam = c.make();
    const Eigen::MatrixXd calib = cam->calibration();
    for (const cv::Point2f& pixel : image_grid(*cam)) {
      const cv::Point2f nf = cam->undistort_point(pixel);
      const Eigen::Vector2d n(nf.x, nf.y);
      if (n.norm() < 1e-3) continue;  // the centre has its own test
      Eigen::MatrixXd H_point, H_intrinsics;
      cam->distortion_jacobians(n, H_point, H_intrinsics);
      ASSERT_EQ(H_point.rows(), 2);
      ASSERT_EQ(H_point.cols(), 2);
      ASSERT_EQ(H_intrinsics.rows(), 2);
      ASSERT_EQ(H_intrinsics.cols(), 8);

      const double h = 1e-3;
      for (int k = 0; k < 2; ++k) {
        Eigen::Vector2d dn = Eigen::Vector2d::Zero();
        dn(k) = h;
        const Eigen::Vector2d numeric = (cam->distort_point(Eigen::Vector2d(n + dn)) -
                                         cam->distort_point(Eigen::Vector2d(n - dn))) /
                                        (2 * h);
        EXPECT_NEAR(H_point(0, k), numeric(0), 0.05 + 2e-3 * std::abs(numeric(0)))
            << c.name << " d/dn" << k << " at " << pixel;
        EXPECT_NEAR(H_point(1, k), numeric(1), 0.05 + 2e-3 * std::abs(numeric(1)))
            << c.name << " d/dn" << k << " at " << pixel;
      }

      for (int k = 0; k < 8; ++k) {
        // The pixel is linear in each intrinsic value, so large steps are exact up to float
        // rounding.
        const double step = k < 4 ? 1e-2 * calib(k) : 5e-2;
        Eigen::MatrixXd plus = calib, minus = calib;
        plus(k) += step;
        minus(k) -= step;
        auto probe = c.make();
        probe->set_calibration(plus);
        const Eigen::Vector2d up = probe->distort_point(n);
        probe->set_calibration(minus);
        const Eigen::Vector2d down = probe->distort_point(n);
        const Eigen::Vector2d numeric = (up - down) / (2 * step);
        EXPECT_NEAR(H_intrinsics(0, k), numeric(0), 0.05 + 2e-3 * std::abs(numeric(0)))
            << c.name << " d/dcalib" << k << " at " << pixel;
        EXPECT_NEAR(H_intrinsics(1, k), numeric(1), 0.05 + 2e-3 * std::abs(numeric(1)))
            << c.name << " d/dcalib" << k << " at " << pixel;
      }
    }
  }
}

TEST(CameraModels, EquidistantCentreIsTheIdentityDistortion) {
  CamEqui cam(640, 480);
  cam.set_calibration(values({300, 310, 320.5, 240.25, 0.1, -0.05, 0.02, -0.01}));
  const cv::Point2f centre = cam.distort_point(cv::Point2f(0.f, 0.f));
  EXPECT_EQ(centre.x, 320.5f);
  EXPECT_EQ(centre.y, 240.25f);
  // Radius 1e-9 is below the centre threshold: scale 1, no division by the radius.
  const cv::Point2f tiny = cam.distort_point(cv::Point2f(1e-9f, 0.f));
  EXPECT_FLOAT_EQ(tiny.x, static_cast<float>(300 * 1e-9 + 320.5));
  EXPECT_TRUE(std::isfinite(tiny.y));

  // At the centre the point Jacobian is the focal scaling (the limit of the general form).
  Eigen::MatrixXd H_point, H_intrinsics;
  cam.distortion_jacobians(Eigen::Vector2d::Zero(), H_point, H_intrinsics);
  EXPECT_TRUE(H_point.isApprox(Eigen::Vector2d(300, 310).asDiagonal().toDenseMatrix()));
  EXPECT_TRUE(H_intrinsics.allFinite());
  EXPECT_EQ(H_intrinsics(0, 2), 1.0);
  EXPECT_EQ(H_intrinsics(1, 3), 1.0);
  // Just outside the threshold the general form agrees with the centre value.
  cam.distortion_jacobians(Eigen::Vector2d(2e-8, 1e-8), H_point, H_intrinsics);
  EXPECT_TRUE(H_point.isApprox(Eigen::Vector2d(300, 310).asDiagonal().toDenseMatrix(), 1e-9));
}

TEST(CameraModels, RadtanWithoutDistortionIsThePinholeMap) {
  CamRadtan cam(640, 400);
  cam.set_calibration(values({450, 460, 320, 200, 0, 0, 0, 0}));
  const cv::Point2f n(0.3f, -0.2f);
  const cv::Point2f uv = cam.distort_point(n);
  EXPECT_FLOAT_EQ(uv.x, 450 * 0.3f + 320);
  EXPECT_FLOAT_EQ(uv.y, 460 * -0.2f + 200);
  const cv::Point2f back = cam.undistort_point(uv);
  EXPECT_FLOAT_EQ(back.x, n.x);
  EXPECT_FLOAT_EQ(back.y, n.y);
  // Bit for bit what OpenCV's undistortion gives, across the image and beyond it.
  for (const cv::Point2f pixel : {cv::Point2f(0.0f, 0.0f), cv::Point2f(639.5f, 399.5f),
                                  cv::Point2f(123.456f, 301.789f), cv::Point2f(-50.25f, 900.0f)}) {
    std::vector<cv::Point2f> expected;
    cv::undistortPoints(std::vector<cv::Point2f>{pixel}, expected, cam.camera_matrix(),
                        cam.distortion_coefficients());
    const cv::Point2f got = cam.undistort_point(pixel);
    EXPECT_EQ(got.x, expected[0].x) << pixel;
    EXPECT_EQ(got.y, expected[0].y) << pixel;
  }
}

TEST(CameraModels, SetCalibrationReplacesEverything) {
  CamRadtan cam(640, 400);
  EXPECT_FALSE(cam.calibrated());
  cam.set_calibration(values({1, 2, 3, 4, 5, 6, 7, 8}));
  cam.set_calibration(values({10, 20, 30, 40, 0.5, 0.6, 0.7, 0.8}));
  EXPECT_EQ(cam.calibration(), values({10, 20, 30, 40, 0.5, 0.6, 0.7, 0.8}));
  EXPECT_EQ(cam.camera_matrix(), cv::Matx33d(10, 0, 30, 0, 20, 40, 0, 0, 1));
  EXPECT_EQ(cam.distortion_coefficients(), cv::Vec4d(0.5, 0.6, 0.7, 0.8));
  EXPECT_EQ(cam.width(), 640);
  EXPECT_EQ(cam.height(), 400);
}

// Misuse is refused without touching missing or previous values.
TEST(CameraModels, PreconditionViolationsAreRefused) {
  CamRadtan radtan(640, 400);
  CamEqui equi(640, 400);
  for (CamBase* cam : {static_cast<CamBase*>(&radtan), static_cast<CamBase*>(&equi)}) {
    Eigen::MatrixXd H_point, H_intrinsics;
    EXPECT_THROW(cam->undistort_point(cv::Point2f(1, 1)), std::logic_error);
    EXPECT_THROW(cam->distort_point(cv::Point2f(0.1f, 0.1f)), std::logic_error);
    EXPECT_THROW(cam->distortion_jacobians(Eigen::Vector2d(0.1, 0.1), H_point, H_intrinsics),
                 std::logic_error);

    const Eigen::MatrixXd good = values({450, 450, 320, 200, 0.01, 0, 0, 0});
    cam->set_calibration(good);
    const double nan = std::nan("");
    const Eigen::MatrixXd bad[] = {
        values({450, 450, 320, 200, 0, 0, 0}),            // seven values
        values({450, 450, 320, 200, 0, 0, 0, 0, 0}),      // nine values
        Eigen::MatrixXd(),                                // none
        values({450, nan, 320, 200, 0, 0, 0, 0}),         // not a number
        values({450, 450, 320, 200, 0, INFINITY, 0, 0}),  // infinite
        values({0, 450, 320, 200, 0, 0, 0, 0}),           // zero focal length
        values({450, -450, 320, 200, 0, 0, 0, 0}),        // negative focal length
    };
    for (const Eigen::MatrixXd& b : bad) {
      EXPECT_THROW(cam->set_calibration(b), std::invalid_argument) << b.transpose();
      EXPECT_EQ(cam->calibration(), good);
    }
  }
}

}  // namespace
}  // namespace zorvex_vio
