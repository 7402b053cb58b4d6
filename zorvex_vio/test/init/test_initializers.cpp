// Static initialization from still IMU data, and the initialization front's decision between
// standstill, start of motion and motion from feature displacements.

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "zorvex_vio/feat/feature_database.hpp"
#include "zorvex_vio/init/inertial_initializer.hpp"
#include "zorvex_vio/init/static_initializer.hpp"
#include "zorvex_vio/state/imu.hpp"
#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_vio {
namespace {

constexpr double kGravity = 9.795;

/// Still IMU readings at 200 Hz on [t0, t1]: accel = R_GtoI (0, 0, g) + b_a + noise,
/// gyro = b_g + noise. `shake_from` adds a 3 m/s^2 oscillation to the accelerometer from that
/// time on (the platform starting to move).
std::vector<ImuData> still_imu(double t0, double t1, const Eigen::Matrix3d& R_GtoI,
                               const Eigen::Vector3d& b_g, const Eigen::Vector3d& b_a, double noise,
                               double shake_from = 1e9, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, noise);
  std::vector<ImuData> samples;
  for (int k = 0; t0 + k * 0.005 <= t1 + 1e-9; ++k) {
    ImuData s;
    s.timestamp = t0 + k * 0.005;
    s.accel =
        R_GtoI * Eigen::Vector3d(0, 0, kGravity) + b_a + Eigen::Vector3d(n(rng), n(rng), n(rng));
    s.gyro = b_g + Eigen::Vector3d(n(rng), n(rng), n(rng));
    if (s.timestamp >= shake_from) s.accel.x() += 3.0 * std::sin(40.0 * s.timestamp);
    samples.push_back(s);
  }
  return samples;
}

/// The outcome has `code` and, when it is a refusal, a detail that contains `cause`.
::testing::AssertionResult Says(const Status& status, StatusCode code, const std::string& cause) {
  if (status.code() != code) {
    return ::testing::AssertionFailure()
           << "expected " << to_string(code) << ", got " << status.to_string();
  }
  if (!status.ok() && status.detail().find(cause) == std::string::npos) {
    return ::testing::AssertionFailure()
           << "the detail does not name \"" << cause << "\": " << status.detail();
  }
  return ::testing::AssertionSuccess();
}

Eigen::Matrix3d tilted() {
  return (Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()) *
          Eigen::AngleAxisd(-0.2, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(1.1, Eigen::Vector3d::UnitZ()))
      .toRotationMatrix();
}

struct StaticFixture {
  explicit StaticFixture(InertialInitializerOptions o = {}) : options(o) {
    history = std::make_shared<std::vector<ImuData>>();
    initializer =
        std::make_unique<StaticInitializer>(options, std::make_shared<FeatureDatabase>(), history);
  }
  Status run(bool require_jerk) {
    return initializer->initialize(timestamp, covariance, order, imu, require_jerk);
  }
  InertialInitializerOptions options;
  std::shared_ptr<std::vector<ImuData>> history;
  std::unique_ptr<StaticInitializer> initializer;
  std::shared_ptr<IMU> imu = std::make_shared<IMU>();
  double timestamp = -1.0;
  Eigen::MatrixXd covariance;
  std::vector<std::shared_ptr<Type>> order;
};

TEST(RotationFromGravity, MapsTheGlobalVerticalOntoTheMeasuredDirection) {
  // A level IMU gets a half turn about the vertical: x = z x (0, 1, 0) = (-1, 0, 0).
  EXPECT_TRUE(rotation_from_gravity(Eigen::Vector3d(0, 0, 1))
                  .isApprox(Eigen::Vector3d(-1, -1, 1).asDiagonal().toDenseMatrix()));
  std::mt19937 rng(3);
  std::normal_distribution<double> n(0.0, 1.0);
  for (int i = 0; i < 50; ++i) {
    const Eigen::Vector3d z = Eigen::Vector3d(n(rng), n(rng), n(rng)).normalized();
    const Eigen::Matrix3d R = rotation_from_gravity(3.0 * z);  // re-normalised inside
    EXPECT_NEAR((R.transpose() * R - Eigen::Matrix3d::Identity()).norm(), 0.0, 1e-12);
    EXPECT_NEAR(R.determinant(), 1.0, 1e-12);
    EXPECT_TRUE((R * Eigen::Vector3d::UnitZ()).isApprox(z, 1e-12));
  }
}

TEST(StaticInitializer, LevelReadingsGiveTheDocumentedOrientationAndAccelerometerBias) {
  struct Case {
    double accel_z;
    double bias_z;
  };
  for (const Case c : {Case{kGravity, 0.0}, Case{9.9, 0.105}}) {
    StaticFixture f;
    *f.history = still_imu(10.0, 12.0, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(),
                           Eigen::Vector3d(0, 0, c.accel_z - kGravity), 0.0);
    ASSERT_TRUE(f.run(false)) << c.accel_z;
    EXPECT_TRUE(
        f.imu->rotation().isApprox(Eigen::Vector3d(-1, -1, 1).asDiagonal().toDenseMatrix()));
    EXPECT_NEAR((f.imu->bias_a() - Eigen::Vector3d(0, 0, c.bias_z)).norm(), 0.0, 1e-9);
  }
}

TEST(StaticInitializer, RecoversTiltAndBiasesFromNoisyStillData) {
  StaticFixture f;
  const Eigen::Matrix3d R_GtoI = tilted();
  const Eigen::Vector3d b_g(0.01, -0.02, 0.005);
  // Only the accelerometer bias along gravity is observable at rest; a bias across it is
  // indistinguishable from tilt.
  const Eigen::Vector3d b_a = R_GtoI * Eigen::Vector3d(0, 0, 0.08);
  *f.history = still_imu(10.0, 12.0, R_GtoI, b_g, b_a, 0.01);
  ASSERT_TRUE(f.run(false));

  // Roll and pitch: the global vertical seen from the IMU.
  const Eigen::Vector3d up_est = f.imu->rotation().col(2);
  EXPECT_LT(std::acos(std::min(1.0, up_est.dot(R_GtoI.col(2)))), 1e-3);
  EXPECT_NEAR((f.imu->bias_g() - b_g).norm(), 0.0, 2e-3);
  EXPECT_NEAR((f.imu->bias_a() - b_a).norm(), 0.0, 2e-3);
  EXPECT_EQ(f.imu->pos(), Eigen::Vector3d::Zero());
  EXPECT_EQ(f.imu->vel(), Eigen::Vector3d::Zero());
  EXPECT_EQ(f.imu->quat(), f.imu->quat_fej());
  EXPECT_GE(f.imu->quat()(3), 0.0);

  // The estimate refers to the last sample of the older half, the middle of the window.
  EXPECT_LE(f.timestamp, 11.0);
  EXPECT_GT(f.timestamp, 11.0 - 0.005 - 1e-9);

  ASSERT_EQ(f.order.size(), 1u);
  EXPECT_EQ(f.order[0], f.imu);
  Eigen::Matrix<double, 15, 1> expected;
  expected << Eigen::Vector3d::Constant(4e-4), Eigen::Vector3d::Constant(2.5e-3),
      Eigen::Vector3d::Constant(1e-4), Eigen::Matrix<double, 6, 1>::Constant(4e-4);
  EXPECT_TRUE(f.covariance.isApprox(Eigen::MatrixXd(expected.asDiagonal())));
}

TEST(StaticInitializer, AcceptsStandstillOrItsEndAsAskedAndRefusesOtherwise) {
  struct Case {
    const char* name;
    double shake_from;  // s; the window is [10, 12], its halves split at 11
    bool require_jerk;
    StatusCode code;
    const char* cause;  // named in a refusal's detail
  };
  const Case cases[] = {
      {"still, standstill wanted", 1e9, false, StatusCode::kOk, ""},
      {"still, start of motion wanted", 1e9, true, StatusCode::kRefused, "no start of motion"},
      {"moving in the newer half, standstill wanted", 11.2, false, StatusCode::kRefused,
       "not at rest"},
      {"moving in the newer half, start of motion wanted", 11.2, true, StatusCode::kOk, ""},
      {"moving throughout, standstill wanted", 9.0, false, StatusCode::kRefused, "not at rest"},
      {"moving throughout, start of motion wanted", 9.0, true, StatusCode::kRefused,
       "no start of motion"},
  };
  for (const Case& c : cases) {
    StaticFixture f;
    *f.history = still_imu(10.0, 12.0, tilted(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                           0.01, c.shake_from);
    const Eigen::Vector4d before = f.imu->quat();
    EXPECT_TRUE(Says(f.run(c.require_jerk), c.code, c.cause)) << c.name;
    if (c.code != StatusCode::kOk) {
      EXPECT_EQ(f.imu->quat(), before) << c.name;
      EXPECT_EQ(f.timestamp, -1.0) << c.name;
    }
  }
}

TEST(StaticInitializer, SpreadEqualToTheThresholdPassesBothWays) {
  // The same noise pattern in both halves, and a threshold equal to its spread.
  std::vector<ImuData> half = still_imu(0.005, 1.0, Eigen::Matrix3d::Identity(),
                                        Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), 0.3);
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  for (const ImuData& s : half)
    mean += s.accel;
  mean /= static_cast<double>(half.size());
  double sum = 0.0;
  for (const ImuData& s : half)
    sum += (s.accel - mean).squaredNorm();
  const double spread = std::sqrt(sum / static_cast<double>(half.size() - 1));

  // Threshold equal to the spread: accepted; one step of rounding below it: refused.
  for (const auto& [threshold, expected] :
       {std::pair{spread, true}, std::pair{std::nextafter(spread, 0.0), false}}) {
    for (bool require_jerk : {false, true}) {
      InertialInitializerOptions options;
      options.imu_excitation_threshold = threshold;
      StaticFixture f(options);
      ImuData first = half.front();
      first.timestamp = 0.0;  // before the window: ignored
      f.history->push_back(first);
      for (double offset : {0.0, 1.0}) {
        for (ImuData s : half) {
          s.timestamp += offset;
          f.history->push_back(s);
        }
      }
      EXPECT_EQ(f.run(require_jerk).ok(), expected) << "require_jerk " << require_jerk;
    }
  }
}

TEST(StaticInitializer, RefusesTooLittleOrUnusableData) {
  StaticFixture short_window;
  *short_window.history =
      still_imu(10.0, 11.9, tilted(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), 0.01);
  EXPECT_TRUE(Says(short_window.run(false), StatusCode::kNotReady, "needs 2 s of IMU readings"));

  StaticFixture empty;
  EXPECT_TRUE(Says(empty.run(false), StatusCode::kNotReady, "have 0 reading(s)"));

  // Free fall: no specific force, no direction for gravity.
  StaticFixture falling;
  *falling.history = still_imu(10.0, 12.0, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(),
                               Eigen::Vector3d(0, 0, -kGravity), 0.0);
  EXPECT_TRUE(Says(falling.run(false), StatusCode::kRefused, "no direction of gravity"));
}

// ---------------------------------------------------------------------------------------------
// The front: IMU history and the image test.

TEST(InertialInitializer, FeedImuTrimsBelowTheOldestTimeMinusAMargin) {
  struct Case {
    double oldest_time;
    double first_kept;
  };
  for (const Case c : {Case{-1.0, 9.8}, Case{0.05, 9.8}, Case{10.0, 9.9}}) {
    InertialInitializer front({}, std::make_shared<FeatureDatabase>());
    for (double t : {9.8, 9.85, 9.9, 9.95, 10.0}) {
      ImuData s;
      s.timestamp = t;
      front.feed_imu(s, c.oldest_time);
    }
    ASSERT_FALSE(front.imu_history().empty());
    EXPECT_EQ(front.imu_history().front().timestamp, c.first_kept) << c.oldest_time;
    EXPECT_EQ(front.imu_history().back().timestamp, 10.0);
  }
}

/// A front with still IMU data on [0, 12] and feature tracks seen at 20 Hz on [10, 12].
struct FrontFixture {
  explicit FrontFixture(InertialInitializerOptions o = {}, double shake_from = 1e9) {
    database = std::make_shared<FeatureDatabase>();
    front = std::make_unique<InertialInitializer>(o, database);
    for (const ImuData& s : still_imu(0.0, 12.0, tilted(), Eigen::Vector3d::Zero(),
                                      Eigen::Vector3d::Zero(), 0.01, shake_from)) {
      front->feed_imu(s, s.timestamp - 0.1 - o.window_length);
    }
  }
  /// `count` features in camera 0 (and camera 1 with `stereo`); each moves by
  /// `older_step` px per frame before t = 11 and `newer_step` after.
  void add_tracks(int count, bool stereo, double older_step, double newer_step) {
    for (int i = 0; i < count; ++i) {
      const std::size_t id = next_id++;
      float u = 100.0f + 10.0f * static_cast<float>(i);
      for (int k = 0; k <= 40; ++k) {
        const double t = 10.0 + 0.05 * k;
        if (k > 0) u += static_cast<float>(t <= 11.0 ? older_step : newer_step);
        for (int cam = 0; cam < (stereo ? 2 : 1); ++cam) {
          database->update_feature(id, t, static_cast<std::size_t>(cam), u - 5.0f * cam, 200.0f,
                                   0.0f, 0.0f);
        }
      }
    }
  }
  Status run(bool require_jerk) {
    return front->initialize(timestamp, covariance, order, imu, require_jerk);
  }
  std::shared_ptr<FeatureDatabase> database;
  std::unique_ptr<InertialInitializer> front;
  std::size_t next_id = 1;
  std::shared_ptr<IMU> imu = std::make_shared<IMU>();
  double timestamp = -1.0;
  Eigen::MatrixXd covariance;
  std::vector<std::shared_ptr<Type>> order;
};

TEST(InertialInitializer, EachHalfNeedsFifteenFeatureDisplacements) {
  // Seven stereo features give fourteen displacements per half; one mono feature more makes
  // fifteen.
  FrontFixture fourteen;
  fourteen.add_tracks(7, true, 0.0, 0.0);
  EXPECT_TRUE(Says(fourteen.run(false), StatusCode::kNotReady,
                   "14 (older half) and 14 (newer half) feature displacements, 15 needed"));

  FrontFixture fifteen;
  fifteen.add_tracks(7, true, 0.0, 0.0);
  fifteen.add_tracks(1, false, 0.0, 0.0);
  EXPECT_TRUE(fifteen.run(false));
  EXPECT_LE(fifteen.timestamp, 11.0);
  EXPECT_GT(fifteen.timestamp, 10.99);
}

TEST(InertialInitializer, DecidesFromFeatureMotionWhichBackEndMayRun) {
  // Feature motion 0.5 px per frame is still, 1 px per frame (20 px per half) is moving.
  struct Case {
    const char* name;
    double older_step;
    double newer_step;
    double shake_from;  // IMU motion start
    bool require_jerk;
    StatusCode code;
    const char* cause;  // named in a refusal's detail
  };
  const char* const kStill = "stands still but a start of motion is required";
  // The moving cases go to the dynamic back end, which says that these few tracks are not
  // enough.
  const char* const kNoDynamic = "features tracked in the window";
  const Case cases[] = {
      {"still, standstill wanted", 0.5, 0.5, 1e9, false, StatusCode::kOk, ""},
      {"still, start of motion wanted", 0.5, 0.5, 1e9, true, StatusCode::kRefused, kStill},
      {"starts moving, start of motion wanted", 0.5, 1.0, 11.2, true, StatusCode::kOk, ""},
      {"starts moving, standstill wanted", 0.5, 1.0, 11.2, false, StatusCode::kNotReady,
       kNoDynamic},
      // Moving throughout needs the dynamic back end.
      {"moving, standstill wanted", 1.0, 1.0, 9.0, false, StatusCode::kNotReady, kNoDynamic},
      {"moving, start of motion wanted", 1.0, 1.0, 9.0, true, StatusCode::kNotReady, kNoDynamic},
  };
  for (const Case& c : cases) {
    FrontFixture f({}, c.shake_from);
    f.add_tracks(20, false, c.older_step, c.newer_step);
    EXPECT_TRUE(Says(f.run(c.require_jerk), c.code, c.cause)) << c.name;
  }
}

TEST(InertialInitializer, WithoutTheImageTestOnlyAStandstillCanBeAskedFor) {
  InertialInitializerOptions options;
  options.disparity_threshold = 0.0;
  FrontFixture standstill(options);
  standstill.add_tracks(20, false, 5.0, 5.0);  // feature motion is not looked at
  EXPECT_TRUE(standstill.run(false));

  FrontFixture jerk(options, 11.2);
  jerk.add_tracks(20, false, 0.0, 0.0);
  EXPECT_TRUE(Says(jerk.run(true), StatusCode::kRefused, "no image test"));
}

TEST(InertialInitializer, AnAttemptForgetsDataOlderThanTheWindow) {
  FrontFixture f;
  f.add_tracks(20, false, 0.5, 0.5);
  f.database->update_feature(999, 9.0, 0, 1.0f, 1.0f, 0.0f, 0.0f);  // before the window
  ASSERT_TRUE(f.run(false));
  EXPECT_EQ(f.database->get_feature(999), nullptr);
  // IMU samples before newest - window - 0.1 = 9.9 s are gone.
  EXPECT_GE(f.front->imu_history().front().timestamp, 9.9 - 1e-9);
  EXPECT_LT(f.front->imu_history().front().timestamp, 9.9 + 0.005);
}

TEST(InertialInitializer, RefusesWithoutFeaturesOrBeforeAWindowOfData) {
  FrontFixture no_features;
  EXPECT_TRUE(Says(no_features.run(false), StatusCode::kNotReady, "no tracked features"));

  // Features only up to 2.05 s: newest - window < 0.1.
  auto database = std::make_shared<FeatureDatabase>();
  InertialInitializer early({}, database);
  for (int i = 0; i < 20; ++i) {
    for (int k = 0; k <= 41; ++k) {
      database->update_feature(static_cast<std::size_t>(i + 1), 0.05 * k, 0, 100.0f, 100.0f, 0.0f,
                               0.0f);
    }
  }
  for (const ImuData& s :
       still_imu(0.0, 2.05, tilted(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), 0.01)) {
    early.feed_imu(s, -1.0);
  }
  double timestamp = -1.0;
  Eigen::MatrixXd covariance;
  std::vector<std::shared_ptr<Type>> order;
  EXPECT_TRUE(Says(early.initialize(timestamp, covariance, order, std::make_shared<IMU>(), false),
                   StatusCode::kNotReady, "does not yet cover the initialization window"));
}

}  // namespace
}  // namespace zorvex_vio
