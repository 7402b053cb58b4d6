#include "zorvex_sim/stereo_rig.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include <Eigen/Geometry>

#include "zorvex_sim/rng.hpp"

namespace zorvex_sim {

BoardProfile board_profile(const std::string& name) {
  BoardProfile b;
  b.name = name;
  if (name == "DM2080") {
    b.R_BI << 0, 0, 1, 1, 0, 0, 0, 1, 0;
    b.t_BI = {0.0, 0.0, 0.0024};
    b.has_colour_camera = false;
  } else if (name == "BC2087") {
    b.R_BI << 0, 0, 1, -1, 0, 0, 0, -1, 0;
    b.t_BI = {0.0, -0.021425, -0.009925};
  } else if (name == "DM9098") {
    b.R_BI << 0, 0, -1, 0, -1, 0, -1, 0, 0;
    b.t_BI = {0.0, -0.037945, -0.00079};
  } else if (name == "NG9097") {
    b.R_BI << 0, 0, -1, 0, 1, 0, 1, 0, 0;
    b.t_BI = {0.0, -0.04, -0.020265};
  }
  return b;
}

namespace {
Eigen::Matrix3d body_to_optical() {
  Eigen::Matrix3d Pt;
  Pt << 0, -1, 0, 0, 0, -1, 1, 0, 0;
  return Pt;
}

double half_baseline(double baseline) {
  // Halved in single precision, as the perception node halves the calibration's baseline.
  return static_cast<double>(static_cast<float>(baseline) / 2.0f);
}
}  // namespace

Eigen::Matrix3d StereoRig::R_CtoB() const {
  return unit.rectified_rotation * body_to_optical().transpose();
}

Eigen::Vector3d StereoRig::p_CinB(int cam) const {
  const double h = half_baseline(baseline);
  return Eigen::Vector3d(0.0, cam == 0 ? h : -h, 0.0) + unit.camera_offset[cam == 0 ? 0 : 1];
}

Eigen::Matrix3d StereoRig::R_ItoC() const {
  return R_CtoB().transpose() * (board.R_BI * unit.imu_rotation);
}

Eigen::Vector3d StereoRig::p_IinC(int cam) const {
  return R_CtoB().transpose() * (board.t_BI + unit.imu_offset - p_CinB(cam));
}

StereoRig StereoRig::calibrated() const {
  StereoRig c = *this;
  c.unit.imu_rotation.setIdentity();
  c.unit.imu_offset.setZero();
  c.unit.time_offset = 0.0;
  if (!board.has_colour_camera) {
    c.unit.rectified_rotation.setIdentity();
    c.unit.camera_offset = {Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
  }
  return c;
}

Eigen::Matrix3d StereoRig::drawing_R_ItoC() const {
  return body_to_optical() * board.R_BI;
}

Eigen::Vector3d StereoRig::drawing_p_IinC(int cam) const {
  const Eigen::Vector3d p = body_to_optical() * board.t_BI;
  const double h = half_baseline(baseline);
  return {p.x() + (cam == 0 ? h : -h), p.y(), p.z()};
}

Eigen::Matrix3d rotation_from_vector(const Eigen::Vector3d& v) {
  const double angle = v.norm();
  if (angle < 1e-15) return Eigen::Matrix3d::Identity();
  return Eigen::AngleAxisd(angle, v / angle).toRotationMatrix();
}

void draw_unit(StereoRig& rig, std::uint64_t seed) {
  // One stream of its own, so the rest of a session draws what it drew before.
  Rng rng(seed, 5);
  constexpr double kDeg = M_PI / 180.0;
  auto box = [&rng](double half_width) {
    // One draw per statement: the same unit whatever order a compiler evaluates arguments in.
    const double x = rng.uniform(-half_width, half_width);
    const double y = rng.uniform(-half_width, half_width);
    const double z = rng.uniform(-half_width, half_width);
    return Eigen::Vector3d(x, y, z);
  };
  const Eigen::Matrix3d P = body_to_optical().transpose();

  // Raw mono cameras: orientation (optical axes in B) and centre, each off its drawing.
  const double h = rig.baseline / 2.0;
  std::array<Eigen::Matrix3d, 2> raw_R_CtoB;
  std::array<Eigen::Vector3d, 2> raw_centre;
  const double sideways = rig.board.has_colour_camera ? rng.uniform(-0.004, 0.004) : 0.0;
  for (int cam = 0; cam < 2; ++cam) {
    raw_R_CtoB[cam] = rotation_from_vector(box(0.4 * kDeg)) * P;
    raw_centre[cam] = Eigen::Vector3d(0.0, cam == 0 ? h : -h, 0.0) + box(0.0005);
    raw_centre[cam].y() += sideways;
  }
  if (!rig.board.has_colour_camera) {
    // B is defined by the stereo cameras: their midpoint.
    const Eigen::Vector3d mid = 0.5 * (raw_centre[0] + raw_centre[1]);
    for (auto& c : raw_centre)
      c -= mid;
  }

  // Rectified axes: x along the baseline (left to right), z the raw cameras' mean optical axis
  // made orthogonal to it. Rectification rotates each raw camera onto them.
  const Eigen::Vector3d x = (raw_centre[1] - raw_centre[0]).normalized();
  Eigen::Vector3d z = raw_R_CtoB[0].col(2) + raw_R_CtoB[1].col(2);
  z = (z - z.dot(x) * x).normalized();
  Eigen::Matrix3d R_CtoB;
  R_CtoB << x, z.cross(x), z;
  rig.baseline = (raw_centre[1] - raw_centre[0]).norm();
  const double h_rig = half_baseline(rig.baseline);

  UnitDeviation& u = rig.unit;
  u.rectified_rotation = R_CtoB * P.transpose();
  for (int cam = 0; cam < 2; ++cam) {
    u.rectification[cam] = R_CtoB.transpose() * raw_R_CtoB[cam];
    u.camera_offset[cam] = raw_centre[cam] - Eigen::Vector3d(0.0, cam == 0 ? h_rig : -h_rig, 0.0);
  }

  // Intrinsics of this unit (the rectified pair keeps the left camera's).
  const double fx_scale = 1.0 + rng.uniform(-0.005, 0.005);
  const double fy_scale = 1.0 + rng.uniform(-0.005, 0.005);
  const double cx_shift = rng.uniform(-3.0, 3.0);
  const double cy_shift = rng.uniform(-3.0, 3.0);
  rig.fx *= fx_scale;
  rig.fy *= fy_scale;
  rig.cx += cx_shift;
  rig.cy += cy_shift;

  u.imu_rotation = rotation_from_vector(box(0.6 * kDeg));
  u.imu_offset = box(0.0025);
  const double offset_ms = rng.uniform(1.0, 5.0);
  u.time_offset = (rng.uniform() < 0.5 ? -offset_ms : offset_ms) * 1e-3;
}

Eigen::Vector4d StereoRig::q_ItoC() const {
  return jpl_quaternion(R_ItoC());
}

void StereoRig::validate() const {
  const bool ok = width > 0 && height > 0 && width <= 16384 && height <= 16384 &&
                  std::isfinite(fx) && fx > 0 && std::isfinite(fy) && fy > 0 && std::isfinite(cx) &&
                  std::isfinite(cy) && std::isfinite(baseline) && baseline > 0;
  if (!ok)
    throw std::invalid_argument(
        "stereo rig: image size, focal lengths and baseline must be positive and finite");
  if (distortion_model != "none" && distortion_model != "radtan" &&
      distortion_model != "equidistant") {
    throw std::invalid_argument("stereo rig: unknown distortion model '" + distortion_model +
                                "' (none, radtan or equidistant)");
  }
  if (!distortion.allFinite()) {
    throw std::invalid_argument("stereo rig: distortion coefficients must be finite");
  }
}

Eigen::Vector2d StereoRig::pixel(const Eigen::Vector2d& n) const {
  Eigen::Vector2d d = n;
  const double k1 = distortion(0), k2 = distortion(1), k3 = distortion(2), k4 = distortion(3);
  if (distortion_model == "radtan") {
    // Brown-Conrady: radial k1, k2 and tangential p1 = k3, p2 = k4.
    const double x = n.x(), y = n.y();
    const double r2 = x * x + y * y;
    const double radial = 1.0 + k1 * r2 + k2 * r2 * r2;
    d.x() = x * radial + 2.0 * k3 * x * y + k4 * (r2 + 2.0 * x * x);
    d.y() = y * radial + k3 * (r2 + 2.0 * y * y) + 2.0 * k4 * x * y;
  } else if (distortion_model == "equidistant") {
    // Fisheye: the image radius follows the angle from the axis, theta_d = theta (1 + k1
    // theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8).
    const double r = n.norm();
    if (r > 1e-12) {
      const double theta = std::atan(r);
      const double t2 = theta * theta;
      const double theta_d = theta * (1.0 + t2 * (k1 + t2 * (k2 + t2 * (k3 + t2 * k4))));
      d = n * (theta_d / r);
    }
  }
  return {fx * d.x() + cx, fy * d.y() + cy};
}

Eigen::Vector4d jpl_quaternion(const Eigen::Matrix3d& R) {
  // A JPL quaternion's matrix is the transpose of the Hamilton matrix of the same numbers.
  Eigen::Quaterniond h(Eigen::Matrix3d(R.transpose()));
  h.normalize();
  Eigen::Vector4d q(h.x(), h.y(), h.z(), h.w());
  if (q(3) < 0.0) q = -q;
  return q;
}

Eigen::Matrix3d jpl_rotation(const Eigen::Vector4d& q) {
  const Eigen::Quaterniond h(q(3), q(0), q(1), q(2));
  return h.normalized().toRotationMatrix().transpose();
}

}  // namespace zorvex_sim
