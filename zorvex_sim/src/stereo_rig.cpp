#include "zorvex_sim/stereo_rig.hpp"

#include <cmath>
#include <string>

#include <cmath>
#include <stdexcept>

#include <Eigen/Geometry>

namespace zorvex_sim {

BoardProfile board_profile(const std::string& name) {
  BoardProfile b;
  b.name = name;
  if (name == "DM2080") {
    b.R_BI << 0, 0, 1, 1, 0, 0, 0, 1, 0;
    b.t_BI = {0.0, 0.0, 0.0024};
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
}  // namespace

Eigen::Matrix3d StereoRig::R_ItoC() const {
  return body_to_optical() * board.R_BI;
}

Eigen::Vector3d StereoRig::p_IinC(int cam) const {
  const Eigen::Vector3d p = body_to_optical() * board.t_BI;
  const double h = static_cast<double>(static_cast<float>(baseline) / 2.0f);
  return {p.x() + (cam == 0 ? h : -h), p.y(), p.z()};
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
