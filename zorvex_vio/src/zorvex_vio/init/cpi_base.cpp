#include "zorvex_vio/init/cpi_base.hpp"

#include <cmath>

#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {

CpiBase::CpiBase(double sigma_w, double sigma_wb, double sigma_a, double sigma_ab,
                 bool average_samples_)
    : average_samples(average_samples_),
      e_1x(skew_symmetric(Eigen::Vector3d::UnitX())),
      e_2x(skew_symmetric(Eigen::Vector3d::UnitY())),
      e_3x(skew_symmetric(Eigen::Vector3d::UnitZ())) {
  noise_density.setZero();
  noise_density.block<3, 3>(0, 0) = sigma_w * sigma_w * Eigen::Matrix3d::Identity();
  noise_density.block<3, 3>(3, 3) = sigma_wb * sigma_wb * Eigen::Matrix3d::Identity();
  noise_density.block<3, 3>(6, 6) = sigma_a * sigma_a * Eigen::Matrix3d::Identity();
  noise_density.block<3, 3>(9, 9) = sigma_ab * sigma_ab * Eigen::Matrix3d::Identity();
}

Eigen::Matrix3d CpiBase::step_rotation(const Eigen::Vector3d& w, double dt) {
  // JPL frame rotation over a constant body rate: exp(-[w dt]x) (Rodrigues), with the Taylor
  // form for slow rates where s/|w| and (1 - c)/|w|^2 lose precision.
  const double w_norm = w.norm();
  const Eigen::Matrix3d W = skew_symmetric(w);
  if (w_norm < kSmallRate) {
    return Eigen::Matrix3d::Identity() - dt * W + (dt * dt / 2.0) * W * W;
  }
  const double theta = w_norm * dt;
  return Eigen::Matrix3d::Identity() - (std::sin(theta) / w_norm) * W +
         ((1.0 - std::cos(theta)) / (w_norm * w_norm)) * W * W;
}

}  // namespace zorvex_vio
