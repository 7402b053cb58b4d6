// Cost of one frame through the track intake: 240 points per frame from a moving rectified
// stereo pair, most of them continuing tracks of the previous frame.
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <Eigen/Geometry>

#include "zorvex_vio/feat/cam_radtan.hpp"
#include "zorvex_vio/feat/track_descriptor.hpp"
#include "zorvex_vio/feat/track_klt.hpp"

namespace zorvex_vio {
namespace {

constexpr int kPoints = 240;
constexpr int kFrames = 60;
constexpr double kFocal = 450.0, kCx = 320.0, kCy = 200.0, kBaseline = 0.075;

CameraMap stereo_rig() {
  CameraMap cameras;
  Eigen::MatrixXd calib(8, 1);
  calib << kFocal, kFocal, kCx, kCy, 0, 0, 0, 0;
  for (std::size_t id : {0u, 1u}) {
    auto cam = std::make_shared<CamRadtan>(640, 400);
    cam->set_calibration(calib);
    cameras[id] = cam;
  }
  return cameras;
}

// A session of frames: the camera drifts sideways and turns slowly; every frame 5 % of the
// tracks end and are replaced by new ones, and 3 % of the points jump off their track.
std::vector<FeatureData> make_session() {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> ux(-1.5, 1.5), uy(-0.9, 0.9), uz(3.0, 10.0);
  std::uniform_int_distribution<int> pick(0, kPoints - 1);
  std::normal_distribution<double> noise(0.0, 0.3);
  std::vector<Eigen::Vector3d> landmarks;
  std::vector<std::uint32_t> tracker_ids;
  cv::Mat base(kPoints, TrackBase::descriptor_size, CV_32F);
  cv::randn(base, 0.0, 1.0);
  for (int i = 0; i < kPoints; ++i) {
    const double z = uz(rng);
    landmarks.emplace_back(ux(rng) * z, uy(rng) * z, z);
    tracker_ids.push_back(static_cast<std::uint32_t>(i));
    cv::normalize(base.row(i), base.row(i));
  }
  std::uint32_t next_tracker_id = kPoints;

  std::vector<FeatureData> frames;
  for (int k = 0; k < kFrames; ++k) {
    const Eigen::Matrix3d R = Eigen::AngleAxisd(0.002 * k, Eigen::Vector3d::UnitY()).matrix();
    const Eigen::Vector3d p(0.01 * k, 0.002 * k, 0.0);
    for (int r = 0; r < kPoints / 20; ++r) {
      const int i = pick(rng);
      tracker_ids[i] = next_tracker_id++;
      cv::randn(base.row(i), 0.0, 1.0);
      cv::normalize(base.row(i), base.row(i));
    }
    FeatureData frame;
    frame.timestamp = 0.05 * k;
    frame.descriptors.create(kPoints, TrackBase::descriptor_size, CV_32F);
    for (int i = 0; i < kPoints; ++i) {
      const Eigen::Vector3d c = R * (landmarks[i] - p);
      cv::Point2f uv(static_cast<float>(kFocal * c.x() / c.z() + kCx + noise(rng)),
                     static_cast<float>(kFocal * c.y() / c.z() + kCy + noise(rng)));
      if (pick(rng) < kPoints * 3 / 100) uv.y += 20.f;
      frame.points.push_back(uv);
      frame.disparities.push_back(i % 10 == 0 ? 0.f
                                              : static_cast<float>(kFocal * kBaseline / c.z()));
      frame.ids.push_back(tracker_ids[i]);
      cv::Mat row = frame.descriptors.row(i);
      cv::randn(row, 0.0, 0.02);
      row += base.row(i);
    }
    frames.push_back(frame);
  }
  return frames;
}

template <typename Intake>
void BM_FeedFeature(benchmark::State& state) {
  const std::vector<FeatureData> frames = make_session();
  std::unique_ptr<Intake> intake;
  std::size_t k = frames.size();
  std::size_t tracked = 0;
  for (auto _ : state) {
    if (k == frames.size()) {
      // Start over with a fresh intake seeded by the first frame.
      state.PauseTiming();
      intake = std::make_unique<Intake>(stereo_rig());
      intake->feed_feature(frames[0], kPoints);
      k = 1;
      state.ResumeTiming();
    }
    intake->feed_feature(frames[k++], kPoints);
    tracked += intake->get_last_ids().size();
  }
  state.counters["points_kept"] =
      benchmark::Counter(static_cast<double>(tracked), benchmark::Counter::kAvgIterations);
}
BENCHMARK_TEMPLATE(BM_FeedFeature, TrackKLT)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_FeedFeature, TrackDescriptor)->Unit(benchmark::kMicrosecond);

// One pixel through the OpenCV undistortion, as done twice per stereo point.
void BM_UndistortPoint(benchmark::State& state) {
  const CameraMap cameras = stereo_rig();
  const CamBase& cam = *cameras.at(0);
  cv::Point2f pixel(100.f, 50.f);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cam.undistort_point(pixel));
    pixel.x += 1e-3f;
  }
}
BENCHMARK(BM_UndistortPoint);

}  // namespace
}  // namespace zorvex_vio
