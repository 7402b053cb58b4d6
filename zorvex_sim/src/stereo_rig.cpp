#include "zorvex_sim/stereo_rig.hpp"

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
