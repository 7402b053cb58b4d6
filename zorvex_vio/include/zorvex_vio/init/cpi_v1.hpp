#ifndef ZORVEX_VIO_INIT_CPI_V1_HPP
#define ZORVEX_VIO_INIT_CPI_V1_HPP

#include "zorvex_vio/init/cpi_base.hpp"

namespace zorvex_vio {

/// Continuous preintegration, model 1: piecewise-constant measurements.
///
/// Each interval integrates the bias-corrected sample (or the mean of the two end samples) in
/// closed form; gravity is left to the user of the result. Bias Jacobians are propagated by
/// closed-form recursions, the covariance by one RK4 step of the continuous Lyapunov equation
/// per interval. The linearisation orientation and gravity are not read.
class CpiV1 : public CpiBase {
 public:
  using CpiBase::CpiBase;

  void feed_IMU(double t_0, double t_1, Eigen::Vector3d w_m_0, Eigen::Vector3d a_m_0,
                Eigen::Vector3d w_m_1 = Eigen::Vector3d::Zero(),
                Eigen::Vector3d a_m_1 = Eigen::Vector3d::Zero()) override;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_INIT_CPI_V1_HPP
