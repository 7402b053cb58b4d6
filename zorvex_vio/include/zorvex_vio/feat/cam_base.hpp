#ifndef ZORVEX_VIO_FEAT_CAM_BASE_HPP
#define ZORVEX_VIO_FEAT_CAM_BASE_HPP

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "zorvex_vio/feat/camera_map.hpp"

namespace zorvex_vio {

/// Intrinsic camera model: maps pixels to normalized image coordinates and back.
///
/// Normalized coordinates (x, y) are the point on the plane z = 1 of the camera's optical frame
/// (x right, y down, z forward) with lens distortion removed; pixels (u, v) are column and row.
/// The eight intrinsics are stored in the order fx, fy, cx, cy, d0, d1, d2, d3 (focal lengths
/// and principal point in pixels, then four model-specific distortion values).
///
/// Every operation except the constructor requires a prior successful `set_calibration`; a call
/// on an uncalibrated model throws std::logic_error instead of reading missing values.
class CamBase {
 public:
  /// Stores the image size; intrinsics stay unset until `set_calibration`.
  CamBase(int width, int height);
  virtual ~CamBase();

  CamBase(const CamBase&) = default;
  CamBase& operator=(const CamBase&) = default;

  /// Replaces all intrinsics with `values` (8 x 1: fx, fy, cx, cy, d0..d3).
  /// Throws std::invalid_argument unless there are exactly eight finite values with positive
  /// focal lengths; the previous calibration is then kept.
  virtual void set_calibration(const Eigen::MatrixXd& values);

  /// Normalized coordinates of a pixel (distortion removed).
  virtual cv::Point2f undistort_point(const cv::Point2f& pixel) const = 0;

  /// Pixel position of a normalized point (distortion applied).
  virtual cv::Point2f distort_point(const cv::Point2f& normalized) const = 0;

  /// Jacobians of the pixel (u, v) with respect to the normalized point (x, y) (H_point, 2 x 2)
  /// and to the eight intrinsics in calibration order (H_intrinsics, 2 x 8).
  virtual void distortion_jacobians(const Eigen::Vector2d& normalized, Eigen::MatrixXd& H_point,
                                    Eigen::MatrixXd& H_intrinsics) const = 0;

  /// Double-precision convenience forms; the computation itself runs through the float forms.
  Eigen::Vector2d distort_point(const Eigen::Vector2d& normalized) const;
  Eigen::Vector2d undistort_point(const Eigen::Vector2d& pixel) const;

  /// True once intrinsics have been set.
  bool calibrated() const { return calibration_.size() == 8; }

  /// The eight intrinsics (8 x 1), or an empty matrix before `set_calibration`.
  const Eigen::MatrixXd& calibration() const { return calibration_; }
  /// [fx 0 cx; 0 fy cy; 0 0 1].
  const cv::Matx33d& camera_matrix() const { return camera_matrix_; }
  /// (d0, d1, d2, d3) in the order OpenCV expects for this model.
  const cv::Vec4d& distortion_coefficients() const { return distortion_coefficients_; }
  int width() const { return width_; }
  int height() const { return height_; }

 protected:
  /// Throws std::logic_error when no calibration has been set.
  void require_calibration() const;

  Eigen::MatrixXd calibration_;
  cv::Matx33d camera_matrix_ = cv::Matx33d::zeros();
  cv::Vec4d distortion_coefficients_ = cv::Vec4d::all(0.0);
  int width_;
  int height_;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_FEAT_CAM_BASE_HPP
