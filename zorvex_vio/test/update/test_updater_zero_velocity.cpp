#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Dense>

#include "zorvex_vio/feat/feature.hpp"
#include "zorvex_vio/feat/feature_database.hpp"
#include "zorvex_vio/propagation/propagator.hpp"
#include "zorvex_vio/state/quat_ops.hpp"
#include "zorvex_vio/state/state.hpp"
#include "zorvex_vio/state/state_helper.hpp"
#include "zorvex_vio/update/updater_zero_velocity.hpp"

namespace zorvex_vio {
namespace {

constexpr double kGravity = 9.81;
constexpr double kStateTime = 10.0;
constexpr double kFramePeriod = 0.05;

// The IMU's true motion during a test: at rest (tilted), or rotating / accelerating.
struct Motion {
  Eigen::Matrix3d R_GtoI = so3_exp(Eigen::Vector3d(0.1, -0.05, 0.7)).transpose();
  Eigen::Vector3d angular_velocity = Eigen::Vector3d::Zero();  // rad/s, IMU frame
  Eigen::Vector3d acceleration = Eigen::Vector3d::Zero();      // m/s^2, IMU frame
  Eigen::Vector3d bias_gyro = Eigen::Vector3d(0.003, -0.002, 0.001);
  Eigen::Vector3d bias_accel = Eigen::Vector3d(0.02, -0.03, 0.01);
};

class ZeroVelocityFixture {
 public:
  /// `speed_estimate` (m/s, along global x) with standard deviation `speed_sigma` (m/s).
  explicit ZeroVelocityFixture(const Motion& motion, double speed_estimate = 0.0,
                               double speed_sigma = 0.1)
      : motion_(motion) {
    noise_.gyro_noise = 1e-3;
    noise_.accel_noise = 1e-2;
    noise_.gyro_bias_walk = 1e-4;
    noise_.accel_bias_walk = 1e-3;
    state_ = std::make_shared<State>(StateOptions());
    Eigen::Matrix<double, 16, 1> x;
    x << rotation_to_quat(motion.R_GtoI), Eigen::Vector3d(1.0, 2.0, 1.5),
        Eigen::Vector3d(speed_estimate, 0.0, 0.0), motion.bias_gyro, motion.bias_accel;
    state_->imu->set_estimate(x);
    state_->imu->set_first_estimate(x);
    state_->timestamp = kStateTime;
    Eigen::Matrix<double, 15, 1> variances;
    variances << Eigen::Vector3d::Constant(1e-4), Eigen::Vector3d::Constant(1e-2),
        Eigen::Vector3d::Constant(speed_sigma * speed_sigma), Eigen::Vector3d::Constant(1e-5),
        Eigen::Vector3d::Constant(1e-3);
    state_->mutable_covariance().topLeftCorner(15, 15) = variances.asDiagonal();
    database_ = std::make_shared<FeatureDatabase>();
    UpdaterOptions options;
    updater_ = std::make_unique<UpdaterZeroVelocity>(options, noise_, database_,
                                                     std::make_shared<Propagator>(noise_, kGravity),
                                                     kGravity, 0.1, 10.0, 1.0);
    // 200 Hz readings from before the state time to well after the test frames.
    std::mt19937 rng(3);
    std::normal_distribution<double> n(0.0, 1.0);
    const double dt = 0.005;
    for (int i = 0; i < 300; ++i) {
      ImuData d;
      d.timestamp = kStateTime - 0.2 + dt * i;
      const Eigen::Vector3d white_g(n(rng), n(rng), n(rng)), white_a(n(rng), n(rng), n(rng));
      d.gyro =
          motion.angular_velocity + motion.bias_gyro + noise_.gyro_noise / std::sqrt(dt) * white_g;
      d.accel = motion.acceleration + motion.R_GtoI * Eigen::Vector3d(0, 0, kGravity) +
                motion.bias_accel + noise_.accel_noise / std::sqrt(dt) * white_a;
      updater_->feed_imu(d, -1.0);
    }
  }

  // `count` features in camera 0 seen at the state time and at frames 1..3, moving
  // `displacement` px per frame: all along +u when `flowing` (the image of a motion), otherwise
  // each in a direction of its own, as pixel noise scatters them around no common shift.
  void add_features(int count, double displacement, bool flowing, int first_id = 1) {
    for (int i = 0; i < count; ++i) {
      const float u = 50.0f + 20.0f * static_cast<float>(i), v = 100.0f;
      const double angle = flowing ? 0.0 : 2.39996 * i;  // golden angle: spread over the circle
      for (int k = 0; k <= 3; ++k) {
        const double step = displacement * (flowing ? k : k % 2);  // jitter: back and forth
        database_->update_feature(static_cast<std::size_t>(first_id + i), frame_time(k), 0,
                                  u + static_cast<float>(step * std::cos(angle)),
                                  v + static_cast<float>(step * std::sin(angle)), 0.0f, 0.0f);
      }
    }
  }

  static double frame_time(int k) { return kStateTime + kFramePeriod * k; }

  std::shared_ptr<State> state_;
  std::shared_ptr<FeatureDatabase> database_;
  std::unique_ptr<UpdaterZeroVelocity> updater_;
  NoiseManager noise_;
  Motion motion_;
};

struct DecisionCase {
  std::string name;
  double speed_estimate;  // m/s
  double speed_sigma;     // m/s, standard deviation of the speed estimate
  bool rotating;          // 0.2 rad/s about z
  bool accelerating;      // 2 m/s^2 along x
  int feature_pairs;      // pairs observed at the state time and the frame
  double displacement;    // px between the two
  bool flowing;           // all features move alike (else each its own way)
  bool accepted;
};

class ZeroVelocityDecision : public ::testing::TestWithParam<DecisionCase> {};

// The IMU must sense no motion, the velocity estimate must be consistent with rest and the image
// must not show the features flowing; then either the image (more than 20 pairs moving less than
// 1 px on average) or a speed estimate of at most 0.1 m/s suffices. A rejected attempt leaves
// the state as it was; an accepted one moves it to the frame time.
TEST_P(ZeroVelocityDecision, AcceptsStandstillOnlyWhenImuVelocityAndImageAgree) {
  const DecisionCase& c = GetParam();
  Motion motion;
  if (c.rotating) motion.angular_velocity = Eigen::Vector3d(0.0, 0.0, 0.2);
  if (c.accelerating) motion.acceleration = Eigen::Vector3d(2.0, 0.0, 0.0);
  ZeroVelocityFixture f(motion, c.speed_estimate, c.speed_sigma);
  f.add_features(c.feature_pairs, c.displacement, c.flowing);
  const Eigen::MatrixXd P_before = f.state_->covariance();
  const Eigen::MatrixXd x_before = f.state_->imu->estimate();

  const bool accepted = f.updater_->try_update(f.state_, ZeroVelocityFixture::frame_time(1));
  EXPECT_EQ(accepted, c.accepted);
  if (accepted) {
    EXPECT_EQ(f.state_->timestamp, ZeroVelocityFixture::frame_time(1));
    EXPECT_EQ(f.updater_->zupt_count(), 1);
  } else {
    EXPECT_EQ(f.state_->timestamp, kStateTime);
    EXPECT_EQ(f.state_->covariance(), P_before);
    EXPECT_EQ(f.state_->imu->estimate(), x_before);
    EXPECT_EQ(f.updater_->zupt_count(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZeroVelocityDecision,
    ::testing::Values(
        DecisionCase{"ImuStill", 0.0, 0.1, false, false, 0, 0.0, false, true},
        DecisionCase{"ImuStillButSpeedEstimateTooHigh", 0.11, 0.1, false, false, 0, 0.0, false,
                     false},
        DecisionCase{"ImageStillWhateverTheSpeed", 0.11, 0.1, false, false, 21, 0.5, false, true},
        DecisionCase{"TwentyPairsAreTooFew", 0.11, 0.1, false, false, 20, 0.5, false, false},
        DecisionCase{"ImageStillWhileTheImuRotates", 0.0, 0.1, true, false, 21, 0.5, false, false},
        DecisionCase{"ImageMovesAndImuRotates", 0.0, 0.1, true, false, 30, 1.5, false, false},
        DecisionCase{"ImuAcceleratesAtZeroSpeedEstimate", 0.0, 0.1, false, true, 0, 0.0, false,
                     false},
        DecisionCase{"ImuStillWhileTheImageJitters", 0.05, 0.1, false, false, 30, 3.0, false, true},
        DecisionCase{"ImuStillWhileTheImageFlows", 0.05, 0.1, false, false, 30, 3.0, true, false},
        // 0.1 m/s at 5 m moves features about 0.45 px per frame; the IMU of a steady walk
        // senses gravity only. A well-known speed tells it from standstill, and so does the
        // image's common flow when the speed estimate has wrongly settled near zero.
        DecisionCase{"SlowSteadyWalkWithAKnownSpeed", 0.1, 0.01, false, false, 30, 0.45, true,
                     false},
        DecisionCase{"SlowSteadyWalkTakenForRestButTheImageFlows", 0.0, 0.1, false, false, 30, 0.45,
                     true, false},
        DecisionCase{"StillWithAKnownSpeedNearZero", 0.01, 0.01, false, false, 30, 0.1, false,
                     true}),
    [](const auto& info) { return info.param.name; });

// The update measures zero velocity: a speed error is removed, the position is kept (even when
// correlated with the velocity), and the skipped interval widens the unobservable yaw by the
// gyroscope's white noise over it, as propagation at rest would.
TEST(ZeroVelocityUpdate, MeasuresZeroVelocityKeepsPositionAndAccountsForTheInterval) {
  Motion motion;
  ZeroVelocityFixture f(motion, /*speed_estimate=*/0.05);
  f.state_->mutable_covariance().block<3, 3>(3, 6) = 5e-3 * Eigen::Matrix3d::Identity();
  f.state_->mutable_covariance().block<3, 3>(6, 3) = 5e-3 * Eigen::Matrix3d::Identity();
  const Eigen::Vector3d position_before = f.state_->imu->pos();
  const Eigen::Matrix3d P_position_before = f.state_->covariance().block<3, 3>(3, 3);
  const Eigen::Vector3d yaw_axis_in_I = motion.R_GtoI.col(2);
  const auto yaw_variance = [&]() {
    return yaw_axis_in_I.dot(f.state_->covariance().block<3, 3>(0, 0) * yaw_axis_in_I);
  };
  const double yaw_variance_before = yaw_variance();

  ASSERT_TRUE(f.updater_->try_update(f.state_, ZeroVelocityFixture::frame_time(1)));
  // Whitened velocity noise: sqrt(10) * 1e-2 m/s^2 * sqrt(0.05 s) = 2.2 mm/s, prior 0.1 m/s.
  EXPECT_LT(f.state_->imu->vel().norm(), 0.005);
  EXPECT_EQ(f.state_->imu->pos(), position_before);
  const Eigen::Matrix3d P_position_after = f.state_->covariance().block<3, 3>(3, 3);
  EXPECT_TRUE(P_position_after.isApprox(P_position_before, 1e-12));
  EXPECT_NEAR(yaw_variance(),
              yaw_variance_before + 0.05 * f.noise_.gyro_noise * f.noise_.gyro_noise, 1e-12);
}

// An update that passes its tests but that the filter refuses (here: a covariance that couples
// tilt and velocity beyond what is positive definite) is counted and changes nothing.
TEST(ZeroVelocityUpdate, RefusedUpdateIsCountedAndLeavesTheState) {
  Motion motion;
  ZeroVelocityFixture f(motion);
  Eigen::MatrixXd& P = f.state_->mutable_covariance();
  P.block<3, 3>(0, 6) = 0.9 * Eigen::Matrix3d::Identity();
  P.block<3, 3>(6, 0) = 0.9 * Eigen::Matrix3d::Identity();
  const Eigen::MatrixXd P_before = f.state_->covariance();
  const Eigen::MatrixXd x_before = f.state_->imu->estimate();

  EXPECT_FALSE(f.updater_->try_update(f.state_, ZeroVelocityFixture::frame_time(1)));
  EXPECT_EQ(f.updater_->refused_updates(), 1u);
  EXPECT_EQ(f.state_->timestamp, kStateTime);
  EXPECT_TRUE(f.state_->covariance().isApprox(P_before, 1e-15));
  EXPECT_EQ(f.state_->imu->estimate(), x_before);
}

// The orientation columns of the measurement Jacobian: a tilt error (with well-known biases)
// is pulled back towards the truth, yaw (unobservable from gravity) is left alone.
TEST(ZeroVelocityUpdate, CorrectsTiltButNotYaw) {
  Motion motion;
  ZeroVelocityFixture f(motion);
  f.state_->mutable_covariance().block<6, 6>(9, 9) = 1e-10 * Eigen::MatrixXd::Identity(6, 6);
  // Estimate = truth rotated by 10 mrad roll and 20 mrad yaw (left error about IMU axes).
  const Eigen::Vector3d yaw_axis_in_I = motion.R_GtoI.col(2);
  const Eigen::Matrix3d error =
      so3_exp(Eigen::Vector3d(0.01, 0.0, 0.0)) * so3_exp(0.02 * yaw_axis_in_I);
  const Eigen::Matrix3d R_est = error * motion.R_GtoI;
  Eigen::MatrixXd x = f.state_->imu->estimate();
  x.block<4, 1>(0, 0) = rotation_to_quat(R_est);
  f.state_->imu->set_estimate(x);
  f.state_->imu->set_first_estimate(x);

  const auto tilt = [&]() {
    const Eigen::Vector3d up_est = f.state_->imu->rotation().col(2);
    return std::acos(std::min(1.0, up_est.dot(motion.R_GtoI.col(2))));
  };
  const auto heading = [&](const Eigen::Matrix3d& R_GtoI) {
    const Eigen::Vector3d forward = R_GtoI.transpose().col(0);  // IMU x axis in G
    return std::atan2(forward.y(), forward.x());
  };
  const double yaw_before = heading(f.state_->imu->rotation());
  const double tilt_before = tilt();
  ASSERT_GT(tilt_before, 0.009);
  // Each frame adds about half the prior's information (noise inflated tenfold): after ten
  // frames about a sixth of the error is left.
  for (int k = 1; k <= 10; ++k) {
    ASSERT_TRUE(f.updater_->try_update(f.state_, ZeroVelocityFixture::frame_time(k)));
  }
  EXPECT_LT(tilt(), 0.5 * tilt_before);
  EXPECT_NEAR(heading(f.state_->imu->rotation()), yaw_before, 1e-3);
}

// Gyroscope bias errors are observable at rest: over a second of standstill the estimate
// converges to the truth up to the gyroscope's white noise (1 mrad/s over 1 s per axis).
TEST(ZeroVelocityUpdate, EstimatesTheGyroscopeBias) {
  Motion motion;
  ZeroVelocityFixture f(motion);
  f.state_->mutable_covariance().block<3, 3>(9, 9) = 1e-3 * Eigen::Matrix3d::Identity();
  Eigen::MatrixXd x = f.state_->imu->estimate();
  x.block<3, 1>(10, 0) += Eigen::Vector3d(0.02, -0.02, 0.02);
  f.state_->imu->set_estimate(x);
  f.state_->imu->set_first_estimate(x);
  const double error_before = (f.state_->imu->bias_g() - motion.bias_gyro).norm();
  for (int k = 1; k <= 20; ++k) {
    ASSERT_TRUE(f.updater_->try_update(f.state_, ZeroVelocityFixture::frame_time(k)));
  }
  EXPECT_LT((f.state_->imu->bias_g() - motion.bias_gyro).norm(), 0.1 * error_before);
}

// A run of accepted frames: the state time advances frame by frame; from the second accepted
// frame on, the observations of the previous zero-velocity frame (which has no clone) leave the
// database, except those of the run's first frame, from which the image flow is measured. A
// repeated time or a history without data refuses and ends the run's bookkeeping.
TEST(ZeroVelocityUpdate, RunBookkeeping) {
  Motion motion;
  ZeroVelocityFixture f(motion);
  f.add_features(25, 0.1, /*flowing=*/false);
  const auto has_time = [&](double t) {
    for (const auto& [id, feature] : f.database_->get_internal_data()) {
      for (double time : feature->measurement_times.at(0))
        if (time == t) return true;
    }
    return false;
  };
  EXPECT_FALSE(f.updater_->try_update(f.state_, kStateTime));
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(f.updater_->try_update(f.state_, ZeroVelocityFixture::frame_time(k)));
    EXPECT_EQ(f.state_->timestamp, ZeroVelocityFixture::frame_time(k));
    EXPECT_EQ(f.updater_->zupt_count(), k);
  }
  EXPECT_TRUE(has_time(ZeroVelocityFixture::frame_time(0)));
  EXPECT_TRUE(has_time(ZeroVelocityFixture::frame_time(1)));  // the run's flow reference
  EXPECT_FALSE(has_time(ZeroVelocityFixture::frame_time(2)));
  EXPECT_TRUE(has_time(ZeroVelocityFixture::frame_time(3)));
  EXPECT_FALSE(f.updater_->try_update(f.state_, ZeroVelocityFixture::frame_time(3)));

  // Trimming the history below the state time leaves nothing to cover the next interval.
  f.updater_->clean_old_imu_measurements(1e9);
  EXPECT_TRUE(f.updater_->imu_history().empty());
  EXPECT_FALSE(f.updater_->try_update(f.state_, ZeroVelocityFixture::frame_time(4)));
}

}  // namespace
}  // namespace zorvex_vio
