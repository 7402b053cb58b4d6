// The propagator's IMU buffer, reading selection, propagation with cloning and the fast
// IMU-rate prediction.

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sinusoid_trajectory.hpp"
#include "zorvex_vio/propagation/propagator.hpp"
#include "zorvex_vio/state/state.hpp"
#include "zorvex_vio/state/state_helper.hpp"

namespace zorvex_vio {
namespace {

using testing_support::imu_error;
using testing_support::SinusoidTrajectory;

constexpr double kGravity = 9.81;
constexpr double kImuRate = 200.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

/// A sample whose readings encode its time (gyro = (t, 2t, -t)), so interpolated and
/// extrapolated readings can be checked against their timestamps.
ImuData linear_sample(double t) {
  ImuData d;
  d.timestamp = t;
  d.gyro = Eigen::Vector3d(t, 2.0 * t, -t);
  d.accel = Eigen::Vector3d(1.0 + t, 0.0, 9.81);
  return d;
}

std::vector<double> times_of(const std::vector<ImuData>& readings) {
  std::vector<double> times;
  for (const auto& r : readings)
    times.push_back(r.timestamp);
  return times;
}

// ----------------------------------------------------------------------------------------------
// Buffer.

TEST(ImuBuffer, TrimsOnlyBelowTheOldestNeededTimeMinusMargin) {
  const struct {
    double oldest;
    std::vector<double> kept;
  } cases[] = {
      {-1.0, {9.7, 9.8, 9.95, 10.0}},  // -1 keeps everything
      {0.05, {9.7, 9.8, 9.95, 10.0}},  // cut-off below zero keeps everything
      {10.0, {9.95, 10.0}},            // drops samples older than 9.9 s
      {9.85, {9.8, 9.95, 10.0}},
  };
  for (const auto& c : cases) {
    Propagator propagator(NoiseManager(), kGravity);
    for (const double t : {9.7, 9.8, 9.95})
      ASSERT_TRUE(propagator.add_imu(linear_sample(t), -1.0));
    ASSERT_TRUE(propagator.add_imu(linear_sample(10.0), c.oldest));
    EXPECT_EQ(times_of(propagator.imu_samples()), c.kept) << "oldest " << c.oldest;
  }
}

// Samples that would make the integration run backwards or produce NaN are refused at the
// door; the buffer stays as it was and later good samples are still accepted.
TEST(ImuBuffer, RefusesNonFiniteAndOutOfOrderSamples) {
  Propagator propagator(NoiseManager(), kGravity);
  ASSERT_TRUE(propagator.add_imu(linear_sample(1.0), -1.0));
  ASSERT_TRUE(propagator.add_imu(linear_sample(1.005), -1.0));

  std::vector<ImuData> bad(6, linear_sample(1.01));
  bad[0].accel.x() = kNaN;
  bad[1].gyro.z() = kInf;
  bad[2].timestamp = kNaN;
  bad[3].timestamp = 1.005;  // repeated time
  bad[4].timestamp = 0.9;    // older than the newest sample
  bad[5].timestamp = kInf;
  for (std::size_t i = 0; i < bad.size(); ++i) {
    EXPECT_FALSE(propagator.add_imu(bad[i], -1.0)) << "sample " << i;
  }
  EXPECT_EQ(times_of(propagator.imu_samples()), (std::vector<double>{1.0, 1.005}));
  EXPECT_TRUE(propagator.add_imu(linear_sample(1.01), -1.0));
}

// ----------------------------------------------------------------------------------------------
// Reading selection.

TEST(SelectImuWindow, CoversTheIntervalWithExactEndPoints) {
  const std::vector<ImuData> samples = {linear_sample(0.0), linear_sample(0.1), linear_sample(0.2),
                                        linear_sample(0.3)};
  const struct {
    double t0, t1;
    std::vector<double> times;
  } cases[] = {
      {0.05, 0.25, {0.05, 0.1, 0.2, 0.25}},  // interpolated ends around two samples
      {0.12, 0.18, {0.12, 0.18}},            // inside one gap
      {0.25, 0.4, {0.25, 0.4}},              // extrapolated end; the sample at 0.3 is skipped
      {0.05, 0.4, {0.05, 0.1, 0.2, 0.4}},
      {0.1, 0.2, {0.1, 0.2}},           // ends on samples
      {-0.05, 0.15, {0.0, 0.1, 0.15}},  // starts before the first sample
      {-0.5, -0.2, {}},                 // entirely before the samples
      {0.2, 0.1, {}},                   // reversed interval
      {0.1, 0.1, {}},                   // empty interval
  };
  for (const auto& c : cases) {
    const auto readings = Propagator::select_imu_window(samples, c.t0, c.t1);
    ASSERT_EQ(readings.size(), c.times.size()) << "[" << c.t0 << ", " << c.t1 << "]";
    for (std::size_t i = 0; i < readings.size(); ++i) {
      EXPECT_NEAR(readings[i].timestamp, c.times[i], 1e-15);
      // Interpolation and extrapolation are linear in time.
      EXPECT_TRUE(readings[i].gyro.isApprox(linear_sample(c.times[i]).gyro, 1e-12))
          << "[" << c.t0 << ", " << c.t1 << "] reading " << i;
    }
  }
}

TEST(SelectImuWindow, DropsNearDuplicatesAndNeedsTwoSamples) {
  const std::vector<ImuData> samples = {linear_sample(0.0), linear_sample(0.1), linear_sample(0.2)};
  // An interpolated start within 1e-12 s of the next sample keeps only the later one.
  const auto readings = Propagator::select_imu_window(samples, 0.1 - 1e-13, 0.15);
  EXPECT_EQ(times_of(readings), (std::vector<double>{0.1, 0.15}));

  EXPECT_TRUE(Propagator::select_imu_window({}, 0.0, 1.0).empty());
  EXPECT_TRUE(Propagator::select_imu_window({linear_sample(0.0)}, 0.0, 1.0).empty());
}

// Past the last sample by more than a few sample periods (the stream has stalled), the last
// sample is held instead of extrapolating a line through two noisy samples, also when the whole
// interval lies after it (frames that keep coming during the stall still move the state).
TEST(SelectImuWindow, HoldsTheLastSampleOverAStall) {
  const std::vector<ImuData> samples = {linear_sample(0.0), linear_sample(0.1), linear_sample(0.2),
                                        linear_sample(0.3)};
  const struct {
    double t0, t1;
    std::vector<double> times;
  } cases[] = {
      {0.25, 0.9, {0.25, 0.9}},  // as for a short extrapolation, the sample at 0.3 is skipped
      {0.8, 0.9, {0.8, 0.9}},
  };
  for (const auto& c : cases) {
    const auto readings = Propagator::select_imu_window(samples, c.t0, c.t1);
    EXPECT_EQ(times_of(readings), c.times) << "[" << c.t0 << ", " << c.t1 << "]";
    for (const ImuData& r : readings) {
      if (r.timestamp <= 0.3) continue;
      EXPECT_TRUE(r.gyro.isApprox(samples.back().gyro)) << "at " << r.timestamp;
      EXPECT_TRUE(r.accel.isApprox(samples.back().accel)) << "at " << r.timestamp;
    }
  }
}

// ----------------------------------------------------------------------------------------------
// Propagation with cloning.

/// A state at camera time t0 holding the truth at IMU time t0 + t_d.
std::shared_ptr<State> truth_state(const StateOptions& options, const SinusoidTrajectory& traj,
                                   double t0, double t_d) {
  auto state = std::make_shared<State>(options);
  const Eigen::Matrix<double, 16, 1> x =
      traj.imu_state(t0 + t_d, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero());
  state->imu->set_estimate(x);
  state->imu->set_first_estimate(x);
  state->camera_time_offset->set_estimate(Eigen::VectorXd::Constant(1, t_d));
  state->timestamp = t0;
  StateHelper::set_initial_covariance(state, 1e-4 * Eigen::MatrixXd::Identity(15, 15),
                                      {state->imu});
  return state;
}

void feed(Propagator& propagator, const SinusoidTrajectory& traj, double t_begin, double t_end) {
  for (int k = static_cast<int>(std::ceil(t_begin * kImuRate - 1e-9));
       k <= static_cast<int>(std::floor(t_end * kImuRate + 1e-9)); ++k) {
    ASSERT_TRUE(propagator.add_imu(traj.imu(k / kImuRate, kGravity), -1.0));
  }
}

TEST(PropagateAndClone, AdvancesTimeClonesThePoseAndHonoursTheTimeOffset) {
  const SinusoidTrajectory traj;
  for (const double t_d : {0.0, 0.0125, -0.02}) {
    StateOptions options;
    options.estimate_time_offset = true;
    const auto state = truth_state(options, traj, 1.0, t_d);
    Propagator propagator(NoiseManager(), kGravity);
    feed(propagator, traj, 0.9, 2.2);

    const int size_before = state->max_covariance_size();
    ASSERT_TRUE(propagator.propagate_and_clone(state, 1.05));
    ASSERT_TRUE(propagator.propagate_and_clone(state, 1.5));
    EXPECT_EQ(state->timestamp, 1.5);
    ASSERT_EQ(state->clones.size(), 2u);
    EXPECT_EQ(state->clones.begin()->first, 1.05);
    EXPECT_EQ(state->max_covariance_size(), size_before + 12);
    // The newest clone is the IMU pose, perfectly correlated with it at the time of cloning.
    const auto& clone = state->clones.rbegin()->second;
    EXPECT_TRUE(clone->estimate().isApprox(state->imu->pose()->estimate(), 1e-15));

    // The IMU state now sits at IMU time 1.5 + t_d.
    const Eigen::Matrix<double, 15, 1> e =
        imu_error(traj.imu_state(1.5 + t_d, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()),
                  state->imu->estimate());
    EXPECT_LT(e.segment<3>(3).norm(), 1e-4) << "t_d " << t_d;
    EXPECT_LT(e.head<3>().norm(), 1e-6) << "t_d " << t_d;
  }
}

TEST(PropagateAndClone, WithoutReadingsOnlyAdvancesTimeAndClones) {
  const SinusoidTrajectory traj;
  const auto state = truth_state(StateOptions(), traj, 1.0, 0.0);
  const Eigen::MatrixXd x_before = state->imu->estimate();
  const Eigen::MatrixXd P_before = state->covariance();
  Propagator propagator(NoiseManager(), kGravity);
  ASSERT_TRUE(propagator.add_imu(traj.imu(5.0, kGravity), -1.0));  // a single sample
  ASSERT_TRUE(propagator.propagate_and_clone(state, 1.1));
  EXPECT_EQ(state->timestamp, 1.1);
  EXPECT_EQ(state->imu->estimate(), x_before);
  EXPECT_EQ(state->covariance().topLeftCorner(15, 15), P_before);
  EXPECT_EQ(state->clones.count(1.1), 1u);
}

TEST(PropagateAndClone, RefusesWhatItCannotPropagateAndChangesNothing) {
  const SinusoidTrajectory traj;
  const struct {
    const char* name;
    double time;
    double gyro_noise;
    StatusCode code;
    const char* detail;  // part of the refusal's detail
  } cases[] = {
      {"time not a number", kNaN, 1e-3, StatusCode::kInvalidInput, "not finite"},
      {"time infinite", kInf, 1e-3, StatusCode::kInvalidInput, "not finite"},
      {"time of the state", 1.2, 1e-3, StatusCode::kOutOfOrder,
       "not after the state time 1.200000 s"},
      {"time before the state", 1.1, 1e-3, StatusCode::kOutOfOrder, "to 1.100000 s is not after"},
      {"noise that is not a number", 1.25, kNaN, StatusCode::kNumericalFailure, "not a number"},
  };
  for (const auto& c : cases) {
    const auto state = truth_state(StateOptions(), traj, 1.0, 0.0);
    NoiseManager noise;
    Propagator good(noise, kGravity);
    feed(good, traj, 0.9, 1.3);
    ASSERT_TRUE(good.propagate_and_clone(state, 1.2));
    noise.gyro_noise = c.gyro_noise;
    Propagator propagator(noise, kGravity);
    feed(propagator, traj, 0.9, 1.3);

    const Eigen::MatrixXd x_before = state->imu->estimate();
    const Eigen::MatrixXd P_before = state->covariance();
    const Status status = propagator.propagate_and_clone(state, c.time);
    EXPECT_EQ(status.code(), c.code) << c.name;
    EXPECT_NE(status.detail().find(c.detail), std::string::npos)
        << c.name << ": " << status.detail();
    EXPECT_EQ(state->timestamp, 1.2) << c.name;
    EXPECT_EQ(state->clones.size(), 1u) << c.name;
    EXPECT_EQ(state->imu->estimate(), x_before) << c.name;
    EXPECT_EQ(state->covariance(), P_before) << c.name;
  }
}

// ----------------------------------------------------------------------------------------------
// Fast IMU-rate prediction.

class FastPropagation : public ::testing::Test {
 protected:
  using Vector13 = Eigen::Matrix<double, 13, 1>;
  using Matrix12 = Eigen::Matrix<double, 12, 12>;

  std::shared_ptr<State> make_state(double t_d) const {
    return truth_state(StateOptions(), traj_, 1.0, t_d);
  }
  std::unique_ptr<Propagator> make_propagator() const {
    auto propagator = std::make_unique<Propagator>(NoiseManager(), kGravity);
    feed(*propagator, traj_, 0.9, 3.0);
    return propagator;
  }

  SinusoidTrajectory traj_;
};

TEST_F(FastPropagation, FalseWithFewerThanTwoReadingsAndOutputsUntouched) {
  const auto state = make_state(0.0);
  Propagator propagator(NoiseManager(), kGravity);
  ASSERT_TRUE(propagator.add_imu(traj_.imu(1.0, kGravity), -1.0));
  Vector13 x = Vector13::Constant(7.0);
  Matrix12 P = Matrix12::Constant(7.0);
  EXPECT_FALSE(propagator.fast_state_propagate(state, 1.2, x, P));  // one sample only

  const auto full = make_propagator();
  EXPECT_FALSE(full->fast_state_propagate(state, 0.5, x, P));   // before the state time
  EXPECT_FALSE(full->fast_state_propagate(state, kNaN, x, P));  // not a time
  EXPECT_EQ(x, Vector13::Constant(7.0));
  EXPECT_EQ(P, Matrix12::Constant(7.0));
}

// The prediction equals the filter's own discrete propagation of the same interval (same
// transition, same noise), expressed with the velocity in the IMU frame; the angular-velocity
// block is the newest reading's white noise and uncorrelated with the rest.
TEST_F(FastPropagation, MatchesTheDiscreteFilterPropagation) {
  for (const double t_d : {0.0, 0.015}) {
    const auto state = make_state(t_d);
    const auto propagator = make_propagator();
    Vector13 x;
    Matrix12 P;
    ASSERT_TRUE(propagator->fast_state_propagate(state, 1.4, x, P));

    StateOptions discrete;
    discrete.integration_scheme = IntegrationScheme::Discrete;
    const auto reference = truth_state(discrete, traj_, 1.0, t_d);
    ASSERT_TRUE(make_propagator()->propagate_and_clone(reference, 1.4));
    const Eigen::Matrix3d R = reference->imu->rotation();
    EXPECT_TRUE(x.head<4>().isApprox(reference->imu->quat(), 1e-12));
    EXPECT_TRUE(x.segment<3>(4).isApprox(reference->imu->pos(), 1e-12));
    EXPECT_TRUE(x.segment<3>(7).isApprox(R * reference->imu->vel(), 1e-10));
    EXPECT_TRUE(x.tail<3>().isApprox(traj_.at(1.4 + t_d).w_IinI, 1e-12));

    Eigen::Matrix<double, 9, 9> J = Eigen::Matrix<double, 9, 9>::Identity();
    J.block<3, 3>(6, 6) = R;
    const Eigen::MatrixXd P_ref = reference->covariance().topLeftCorner(9, 9);
    EXPECT_TRUE((P.topLeftCorner<9, 9>()).isApprox(J * P_ref * J.transpose(), 1e-9));
    EXPECT_TRUE(
        (P.block<3, 3>(9, 9))
            .isApprox(NoiseManager().gyro_noise_sq() * kImuRate * Eigen::Matrix3d::Identity(),
                      1e-9));
    EXPECT_TRUE((P.block<9, 3>(0, 9)).isZero(0.0));
    EXPECT_TRUE((P.block<3, 9>(9, 0)).isZero(0.0));

    // And it is close to the truth.
    const Eigen::Matrix<double, 16, 1> truth =
        traj_.imu_state(1.4 + t_d, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero());
    EXPECT_LT((x.segment<3>(4) - truth.segment<3>(4)).norm(), 1e-3);
  }
}

// Consecutive calls continue from the previous result, not from the filter state: splitting
// an interval at sample times gives the same prediction as one call, with or without a time
// offset, and the filter state is read again only once its revision changes.
TEST_F(FastPropagation, ContinuesIncrementallyAndRestartsAfterAFilterStep) {
  for (const double t_d : {0.0, 0.02}) {
    const auto state = make_state(t_d);
    const auto split = make_propagator();
    Vector13 x_split;
    Matrix12 P_split;
    ASSERT_TRUE(split->fast_state_propagate(state, 1.2, x_split, P_split));

    // The estimate changes without a new revision (no filter operation has run).
    Eigen::MatrixXd moved = state->imu->estimate();
    moved(4, 0) += 1.0;
    state->imu->set_estimate(moved);
    ASSERT_TRUE(split->fast_state_propagate(state, 1.35, x_split, P_split));

    const auto single = make_propagator();
    const auto fresh_state = make_state(t_d);
    Vector13 x_single;
    Matrix12 P_single;
    ASSERT_TRUE(single->fast_state_propagate(fresh_state, 1.35, x_single, P_single));
    EXPECT_TRUE(x_split.isApprox(x_single, 1e-12)) << "t_d " << t_d;
    EXPECT_TRUE(P_split.isApprox(P_single, 1e-10)) << "t_d " << t_d;

    // Every filter operation writes the covariance, which starts a new revision: the next
    // call starts from the moved state.
    state->mutable_covariance();
    Vector13 x_restart;
    Matrix12 P_restart;
    ASSERT_TRUE(split->fast_state_propagate(state, 1.35, x_restart, P_restart));
    EXPECT_NEAR(x_restart(4) - x_single(4), 1.0, 1e-9) << "t_d " << t_d;
  }
}

// The prediction refuses, leaving its outputs and its place in the stream as they were, rather
// than handing out values that are not finite: a target far past the newest sample (the held
// reading would be integrated over it), a gap in the stream, biases no IMU can have (a wild
// initial state) and noise that is not a number. A target a little past the newest sample, as
// a camera-IMU time offset makes it, is still predicted.
TEST_F(FastPropagation, RefusesRatherThanReturningValuesThatAreNotFinite) {
  const Eigen::Vector3d zero = Eigen::Vector3d::Zero();
  const struct {
    const char* name;
    double target;              // camera time = IMU time (s)
    double lost_from, lost_to;  // no samples strictly between (s)
    double late_sample;         // one more sample at this time (s), NaN: none
    Eigen::Vector3d b_g, b_a;   // added to the base's biases
    bool noise_not_a_number;    // gyro noise density NaN
    bool predicts;
  } cases[] = {
      {"0.05 s past the newest sample", 3.05, 0, 0, kNaN, zero, zero, false, true},
      {"0.2 s past the newest sample", 3.2, 0, 0, kNaN, zero, zero, false, false},
      {"1e300 s past the newest sample", 1e300, 0, 0, kNaN, zero, zero, false, false},
      {"0.5 s of samples lost", 2.6, 2.0, 2.5, kNaN, zero, zero, false, false},
      {"a sample 1e300 s after the stream", 1e300, 0, 0, 1e300, zero, zero, false, false},
      {"gyro bias of 1e300 rad/s", 1.2, 0, 0, kNaN, Eigen::Vector3d(0, -1e300, 0), zero, false,
       false},
      {"accel bias of 1e300 m/s^2", 1.2, 0, 0, kNaN, zero, Eigen::Vector3d(0, 0, 1e300), false,
       false},
      {"gyro noise not a number", 1.2, 0, 0, kNaN, zero, zero, true, false},
  };
  for (const auto& c : cases) {
    const auto state = make_state(0.0);
    Eigen::MatrixXd x_base = state->imu->estimate();
    x_base.block<3, 1>(10, 0) += c.b_g;
    x_base.block<3, 1>(13, 0) += c.b_a;
    state->imu->set_estimate(x_base);
    state->imu->set_first_estimate(x_base);
    NoiseManager noise;
    if (c.noise_not_a_number) noise.gyro_noise = kNaN;
    Propagator propagator(noise, kGravity);
    if (c.lost_to > c.lost_from) {
      feed(propagator, traj_, 0.9, c.lost_from);
      feed(propagator, traj_, c.lost_to, 3.0);
    } else {
      feed(propagator, traj_, 0.9, 3.0);
    }
    if (!std::isnan(c.late_sample)) {
      ImuData late = traj_.imu(3.0, kGravity);
      late.timestamp = c.late_sample;
      ASSERT_TRUE(propagator.add_imu(late, -1.0));
    }

    Vector13 x = Vector13::Constant(7.0);
    Matrix12 P = Matrix12::Constant(7.0);
    EXPECT_EQ(propagator.fast_state_propagate(state, c.target, x, P), c.predicts) << c.name;
    if (c.predicts) {
      EXPECT_TRUE(x.allFinite() && P.allFinite()) << c.name;
      continue;
    }
    EXPECT_EQ(x, Vector13::Constant(7.0)) << c.name;
    EXPECT_EQ(P, Matrix12::Constant(7.0)) << c.name;

    // A refusal does not move the prediction along: with a usable base it goes on as a
    // propagator that never saw the refused target.
    if (c.b_g.isZero() && c.b_a.isZero() && !c.noise_not_a_number) {
      const auto fresh = make_propagator();
      Vector13 x_fresh;
      Matrix12 P_fresh;
      ASSERT_TRUE(fresh->fast_state_propagate(make_state(0.0), 1.35, x_fresh, P_fresh));
      ASSERT_TRUE(propagator.fast_state_propagate(state, 1.35, x, P)) << c.name;
      EXPECT_TRUE(x.isApprox(x_fresh, 1e-12)) << c.name;
      EXPECT_TRUE(P.isApprox(P_fresh, 1e-10)) << c.name;
    }
  }
}

}  // namespace
}  // namespace zorvex_vio
