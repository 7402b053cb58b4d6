// Fuzz target: the estimator's door to outside data. A fresh zorvex_vio::VioManager with the
// perception node's settings (stereo pair, SLAM landmarks and zero-velocity updates on) takes a
// sequence of feed_measurement_imu / feed_measurement_feature / initialize_with_gt calls and
// IMU-rate predictions decoded from the input.
//
// Input layout (intake_records.hpp; every value is a one-byte code that can also give NaN,
// infinities, +-1e300, a denormal or raw double/float bits; missing bytes read as 0):
//   byte 0   bit 0: descriptor path (TrackDescriptor) instead of tracker ids (TrackKLT)
//   records  an opcode byte (modulo kOpCount), then its fields; at most 300 records and 2000
//            IMU samples per input
//     IMU sample    time step after the newest accepted sample, gyro xyz, accel xyz
//     IMU run       count (1-64), gyro xyz, accel xyz: that many samples 5 ms apart
//     frame         time offset from the newest accepted IMU sample, point count (0-64),
//                   shift x, shift y (pixels), flags (see FrameFlags), the fields the flags ask
//                   for; the points are a fixed 10 x 8 field of pixels with fixed disparities,
//                   ids and per-id descriptors, shifted as a whole
//     edited frame  the same header, then per point: dx, dy, disparity, id byte (duplicates)
//     initialize    flags (bit 0: normalise the quaternion), time offset, q xyzw, p, v, b_g, b_a
//     predict       time offset for predict_imu_rate
//     huge frame    10 000 points (bit 0 of the next byte) or 10 001, once per input
//
// Checks, beyond the sanitizers' and the estimator's own consistency exits (which libFuzzer
// reports as a finding: outside data must never end the process):
//   - an IMU sample with a non-finite time or reading, or an implausible reading, is refused;
//     a frame with a non-finite time or mismatched lists is refused;
//   - after every frame and initialization (IMU samples leave the state alone) and at the end,
//     once initialized: the state time, every estimate (IMU, clones, SLAM
//     landmarks) and the covariance are finite, the covariance is square, its diagonal is not
//     negative, and the IMU quaternion has unit length with w >= 0;
//   - predict_imu_rate either refuses or returns finite values;
//   - the estimator's health agrees with initialized() (tracking or degraded exactly while it
//     runs), gives a reason whenever it is not tracking, and a finite position sigma.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <glog/logging.h>
#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "intake_records.hpp"
#include "zorvex_vio/core/perception_node_settings.hpp"
#include "zorvex_vio/core/vio_manager.hpp"
#include "zorvex_vio/feat/cam_radtan.hpp"
#include "zorvex_vio/propagation/propagator.hpp"
#include "zorvex_vio/state/imu.hpp"
#include "zorvex_vio/state/landmark.hpp"
#include "zorvex_vio/state/pose_jpl.hpp"
#include "zorvex_vio/state/quat_ops.hpp"
#include "zorvex_vio/state/state.hpp"

namespace {

using namespace zorvex_vio_fuzz;
using zorvex_vio::FeatureData;
using zorvex_vio::ImuData;
using zorvex_vio::VioManager;

constexpr int kMaxRecords = 300;
constexpr int kMaxImuSamples = 2000;
constexpr int kFieldCols = 10, kFieldRows = 8;
constexpr double kFx = 450.0;

enum FrameFlags : std::uint8_t {
  kFewerDisparities = 1,      ///< one disparity fewer than points
  kMoreAids = 2,              ///< one id / descriptor row more than points
  kCameraIds = 4,             ///< two bytes follow: cam_id_left, cam_id_right (int8)
  kDescriptorsF64 = 8,        ///< descriptors as CV_64F
  kDescriptorCols = 16,       ///< descriptors with 255 columns
  kIdBase = 32,               ///< a byte follows: ids and descriptors start at 64 x that byte
  kNoDisparities = 64,        ///< every disparity 0 (no right observation)
  kNonFiniteDescriptor = 128  ///< the first descriptor row holds a NaN
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_vio_intake: %s\n", what.c_str());
  std::abort();
}

/// The node's estimator settings with a rectified stereo pair 10 cm apart
/// (IMU axes x forward, y left, z up; optical axes x right, y down, z forward), but a smaller
/// window (6 clones, 8 SLAM landmarks) so that one input stays cheap: the same code runs on a
/// smaller covariance.
zorvex_vio::VioManagerOptions node_options(bool descriptors) {
  zorvex_vio::VioManagerOptions options = zorvex_vio::perception_node_settings();
  Eigen::VectorXd intrinsics(8);
  intrinsics << kFx, kFx, 320.0, 200.0, 0.0, 0.0, 0.0, 0.0;
  Eigen::Matrix3d R_ItoC;
  R_ItoC << 0, -1, 0, 0, 0, -1, 1, 0, 0;
  for (int cam : {0, 1}) {
    auto model = std::make_shared<zorvex_vio::CamRadtan>(640, 400);
    model->set_calibration(intrinsics);
    Eigen::Matrix<double, 7, 1> extrinsics;
    extrinsics << zorvex_vio::rotation_to_quat(R_ItoC), cam == 0 ? 0.05 : -0.05, 0.0, 0.0;
    options.add_camera(static_cast<std::size_t>(cam), model, extrinsics);
  }
  options.state_options.max_clones = 6;
  options.state_options.max_slam_landmarks = 8;
  options.state_options.max_slam_per_update = 8;
  options.use_zero_velocity_update = true;
  options.use_tracker_ids = !descriptors;
  return options;
}

/// A deterministic unit descriptor per id, so that descriptor matching finds the same point.
void descriptor_of(std::uint32_t id, float* row) {
  std::uint32_t s = id * 2654435761u + 12345u;
  double norm = 0.0;
  for (int k = 0; k < 256; ++k) {
    s = s * 1664525u + 1013904223u;
    row[k] = static_cast<float>((s >> 8) & 0xffff) / 65535.0f - 0.5f;
    norm += static_cast<double>(row[k]) * row[k];
  }
  const float inv = static_cast<float>(1.0 / std::sqrt(norm));
  for (int k = 0; k < 256; ++k)
    row[k] *= inv;
}

class Session {
 public:
  explicit Session(bool descriptors) : descriptors_(descriptors), vio_(node_options(descriptors)) {}

  void run(Reader& in) {
    for (int r = 0; r < kMaxRecords && !in.done(); ++r) {
      switch (in.byte() % kOpCount) {
        case kImuSample: {
          const double dt = in.value(kTimeScale);
          imu(clock_ + dt, read3(in, kGyroScale), read3(in, kAccelScale));
          break;
        }
        case kImuRun: {
          const int count = 1 + in.byte() % 64;
          const Eigen::Vector3d gyro = read3(in, kGyroScale), accel = read3(in, kAccelScale);
          for (int k = 0; k < count; ++k)
            imu(clock_ + 0.005, gyro, accel);
          break;
        }
        case kFrame:
          frame(in, false, false);
          check_state();
          break;
        case kFrameEdited:
          frame(in, false, true);
          check_state();
          break;
        case kInitializeGt:
          initialize(in);
          check_state();
          break;
        case kPredict:
          predict(clock_ + in.value(kTimeScale));
          break;
        case kHugeFrame:
          frame(in, true, false);
          check_state();
          break;
      }
    }
    check_state();
  }

 private:
  static Eigen::Vector3d read3(Reader& in, double scale) {
    Eigen::Vector3d v;
    for (int i = 0; i < 3; ++i)
      v(i) = in.value(scale);
    return v;
  }

  void imu(double t, const Eigen::Vector3d& gyro, const Eigen::Vector3d& accel) {
    if (imu_samples_ >= kMaxImuSamples) return;
    ++imu_samples_;
    ImuData sample;
    sample.timestamp = t;
    sample.gyro = gyro;
    sample.accel = accel;
    const zorvex_vio::Status status = vio_.feed_measurement_imu(sample);
    const bool accepted = status.ok();
    if (!accepted && status.detail().empty()) fail("an IMU sample was refused without a reason");
    if (accepted && (!std::isfinite(t) || !zorvex_vio::plausible_imu_reading(gyro, accel)))
      fail("an IMU sample that no sensor can make was accepted");
    if (accepted) clock_ = t;
  }

  void frame(Reader& in, bool huge, bool edited) {
    FeatureData f;
    std::size_t n = 0;
    std::uint8_t flags = 0;
    double shift_x = 0.0, shift_y = 0.0;
    std::uint32_t id_base = 0;
    if (huge) {
      if (huge_done_) return;
      huge_done_ = true;
      n = (in.byte() & 1) ? 10000 : 10001;
      f.timestamp = clock_ + 0.001;
    } else {
      f.timestamp = clock_ + in.value(kTimeScale);
      n = in.byte() % 65;
      shift_x = in.value(kPixelScale);
      shift_y = in.value(kPixelScale);
      flags = in.byte();
      if (flags & kCameraIds) {
        f.cam_id_left = static_cast<std::int8_t>(in.byte());
        f.cam_id_right = static_cast<std::int8_t>(in.byte());
      }
      if (flags & kIdBase) id_base = 64u * in.byte();
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t cell = i % (kFieldCols * kFieldRows);
      double x = 40.0 + 62.0 * static_cast<double>(cell % kFieldCols) + shift_x;
      double y = 30.0 + 48.0 * static_cast<double>(cell / kFieldCols) + shift_y;
      double d = 8.0 + static_cast<double>((i * 7) % 40);
      std::uint32_t id = id_base + static_cast<std::uint32_t>(i) + 1u;
      if (edited) {
        x += in.value(kPixelScale);
        y += in.value(kPixelScale);
        d = in.value(kPixelScale);
        id = in.byte();
      }
      if (flags & kNoDisparities) d = 0.0;
      f.points.emplace_back(static_cast<float>(x), static_cast<float>(y));
      f.disparities.push_back(static_cast<float>(d));
      f.ids.push_back(id);
    }
    if ((flags & kFewerDisparities) && !f.disparities.empty()) f.disparities.pop_back();
    if (flags & kMoreAids) f.ids.push_back(id_base + 70000u);
    const bool lists_mismatch = f.disparities.size() != n;
    if (descriptors_) {
      const int cols = (flags & kDescriptorCols) ? 255 : 256;
      cv::Mat d(static_cast<int>(f.ids.size()), cols, CV_32FC1, cv::Scalar(0.0f));
      std::vector<float> row(256);
      for (int r = 0; r < d.rows; ++r) {
        descriptor_of(f.ids[static_cast<std::size_t>(r)], row.data());
        std::copy(row.begin(), row.begin() + cols, d.ptr<float>(r));
      }
      if ((flags & kNonFiniteDescriptor) && d.rows > 0) d.at<float>(0, 0) = NAN;
      if (flags & kDescriptorsF64) d.convertTo(d, CV_64F);
      f.descriptors = d;
      f.ids.clear();
    }
    const zorvex_vio::Status status = vio_.feed_measurement_feature(f);
    const bool accepted = status.ok();
    if (!accepted && status.detail().empty()) fail("a frame was refused without a reason");
    if (accepted && (!std::isfinite(f.timestamp) || lists_mismatch || n > 10000))
      fail("a frame with a non-finite time, mismatched lists or too many points was accepted");
  }

  void initialize(Reader& in) {
    const bool normalise = (in.byte() & 1) != 0;
    Eigen::Matrix<double, 17, 1> x;
    x(0) = clock_ + in.value(kTimeScale);
    for (int i = 1; i < 17; ++i)
      x(i) = in.value(kStateScale);
    if (normalise) {
      const double norm = x.segment<4>(1).norm();
      if (std::isfinite(norm) && norm > 0.0) x.segment<4>(1) /= norm;
    }
    const bool accepted = vio_.initialize_with_gt(x).ok();
    if (accepted && (!x.allFinite() || std::abs(x.segment<4>(1).norm() - 1.0) > 1e-3))
      fail("initialize_with_gt accepted a non-finite state or a quaternion not of unit length");
  }

  void predict(double t) {
    Eigen::Matrix<double, 13, 1> state_plus;
    Eigen::Matrix<double, 12, 12> covariance;
    if (vio_.predict_imu_rate(t, state_plus, covariance) &&
        (!state_plus.allFinite() || !covariance.allFinite()))
      fail("predict_imu_rate returned non-finite values");
  }

  void check_state() {
    // The estimator's verdict agrees with its state and says why it is not tracking.
    const zorvex_vio::EstimatorHealth health = vio_.health();
    const bool running = health.condition == zorvex_vio::EstimatorCondition::kTracking ||
                         health.condition == zorvex_vio::EstimatorCondition::kDegraded;
    if (running != vio_.initialized()) fail("the estimator's condition contradicts initialized()");
    if (health.condition != zorvex_vio::EstimatorCondition::kTracking &&
        (health.reason.ok() || health.reason.detail().empty()))
      fail("the estimator is not tracking and does not say why");
    if (health.restarts != vio_.restarts()) fail("health and restarts() disagree");
    if (!std::isfinite(health.position_sigma) || health.position_sigma < 0.0)
      fail("position sigma is not a finite standard deviation");
    if (!vio_.initialized()) return;
    const auto state = vio_.get_state();
    if (!std::isfinite(state->timestamp)) fail("state time is not finite");
    if (!state->imu->estimate().allFinite()) fail("IMU estimate is not finite");
    const Eigen::Vector4d q = state->imu->quat();
    if (std::abs(q.norm() - 1.0) > 1e-6 || q(3) < 0.0)
      fail("IMU quaternion is not a unit quaternion with w >= 0");
    for (const auto& clone : state->clones)
      if (!std::isfinite(clone.first) || !clone.second->estimate().allFinite())
        fail("clone is not finite");
    for (const auto& landmark : state->slam_landmarks)
      if (!landmark.second->estimate().allFinite()) fail("SLAM landmark is not finite");
    const Eigen::MatrixXd& P = state->covariance();
    if (P.rows() != P.cols()) fail("covariance is not square");
    if (!P.allFinite()) fail("covariance is not finite");
    if ((P.diagonal().array() < 0.0).any()) fail("covariance has a negative variance");
  }

  bool descriptors_;
  VioManager vio_;
  double clock_ = 1.0;  ///< newest accepted IMU time (s)
  int imu_samples_ = 0;
  bool huge_done_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The initializer's solver warns about its thread count on every attempt.
  FLAGS_minloglevel = google::GLOG_ERROR;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const bool descriptors = (in.byte() & 1) != 0;
  Session session(descriptors);
  session.run(in);
  return 0;
}
