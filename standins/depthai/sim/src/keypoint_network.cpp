#include "zorvex_dai_sim/keypoint_network.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "zorvex_sim/rng.hpp"

namespace zorvex_dai_sim {

namespace {

// Peaks of a trained detector fall below the score threshold inside the decoder's 9 x 9
// suppression window; wider ones leave a second keypoint beside every strong landmark.
constexpr double kPeakSigma = 0.6;  // network px
constexpr int kPeakRadius = 3;      // network px evaluated around a peak
constexpr float kBackgroundScore = 0.003f;
constexpr double kCellNoise = 0.015;    // per descriptor channel
constexpr int kPoseFeatures = 15;       // sin/cos of the position (6), rotation matrix (9)
constexpr double kPositionScale = 1.5;  // m per radian of the position features
constexpr std::size_t kMaxCachedLandmarks = 20000;

// Streams of one seed that must not share random numbers.
enum Stream : std::uint64_t { kDescriptorStream = 1, kStrengthStream, kFrameStream, kGlobalStream };

std::uint64_t key(std::uint64_t seed, Stream stream, std::uint64_t value) {
  return zorvex_sim::splitmix64(seed ^ zorvex_sim::splitmix64(value * 8 + stream));
}

}  // namespace

BlobDescription keypoint_model_description(int width, int height) {
  using DT = dai::TensorInfo::DataType;
  using SO = dai::TensorInfo::StorageOrder;
  const auto w = static_cast<unsigned>(width), h = static_cast<unsigned>(height);
  const unsigned cell = KeypointNetworkSim::kCell;
  BlobDescription d;
  d.inputs.push_back({"image", DT::U8F, SO::NCHW, {1, 1, h, w}});
  d.outputs.push_back({kScoreLayer, DT::FP16, SO::CHW, {1, h, w}});
  d.outputs.push_back({kDescriptorLayer,
                       DT::FP16,
                       SO::NHWC,
                       {1, h / cell, w / cell, KeypointNetworkSim::kDescriptorSize}});
  d.outputs.push_back({kGlobalLayer, DT::FP16, SO::NC, {1, KeypointNetworkSim::kGlobalSize}});
  // Stands for the compiled network; never interpreted.
  d.payload.assign(256, 0x5c);
  return d;
}

KeypointNetworkSim::KeypointNetworkSim(cv::Size image, cv::Size network, std::uint64_t seed)
    : image_(image), network_(network), seed_(seed) {
  if (image.width <= 0 || image.height <= 0 || network.width < kCell || network.height < kCell ||
      network.width % kCell != 0 || network.height % kCell != 0)
    throw std::invalid_argument(
        "keypoint network: image and network sizes must be positive and the network size a "
        "multiple of 8");
  // Row 0 is the pose-independent direction, rows 1.. are weighted by the pose features.
  zorvex_sim::Rng rng(key(seed_, kGlobalStream, 0));
  global_basis_.resize(static_cast<std::size_t>(1 + kPoseFeatures) * kGlobalSize);
  for (auto& v : global_basis_)
    v = static_cast<float>(rng.normal() / std::sqrt(static_cast<double>(kGlobalSize)));
}

const std::vector<float>& KeypointNetworkSim::landmark_descriptor(std::int64_t landmark) {
  auto it = descriptors_.find(landmark);
  if (it != descriptors_.end()) return it->second;
  // Only a speed-up: a forgotten descriptor comes back identical from its seed.
  if (descriptors_.size() >= kMaxCachedLandmarks) descriptors_.clear();
  zorvex_sim::Rng rng(key(seed_, kDescriptorStream, static_cast<std::uint64_t>(landmark)));
  std::vector<float> d(kDescriptorSize);
  double norm2 = 0.0;
  for (auto& v : d) {
    const double x = rng.normal();
    v = static_cast<float>(x);
    norm2 += x * x;
  }
  const auto inv = static_cast<float>(1.0 / std::sqrt(norm2));
  for (auto& v : d)
    v *= inv;
  return descriptors_.emplace(landmark, std::move(d)).first->second;
}

float KeypointNetworkSim::landmark_strength(std::int64_t landmark) const {
  const double u =
      zorvex_sim::bits_to_unit(key(seed_, kStrengthStream, static_cast<std::uint64_t>(landmark)));
  return static_cast<float>(0.05 + 0.55 * u);
}

void KeypointNetworkSim::infer(const std::vector<cv::Point2f>& pixels,
                               const std::vector<std::int64_t>& landmarks,
                               const zorvex_sim::CameraPose& left, std::uint64_t frame,
                               Output& out) {
  if (pixels.size() != landmarks.size())
    throw std::invalid_argument("keypoint network: one landmark per pixel expected");
  const int W = network_.width, H = network_.height;
  const cv::Size grid = descriptor_grid();
  const double sx = static_cast<double>(W) / image_.width;
  const double sy = static_cast<double>(H) / image_.height;
  cv::RNG noise(key(seed_, kFrameStream, frame));

  // Scores: faint background, then the peaks.
  out.scores.resize(static_cast<std::size_t>(W) * H);
  cv::Mat scores(H, W, CV_32FC1, out.scores.data());
  noise.fill(scores, cv::RNG::UNIFORM, 0.0f, kBackgroundScore);
  // Descriptor cells: noise everywhere, landmark directions added below.
  out.descriptors.resize(static_cast<std::size_t>(grid.area()) * kDescriptorSize);
  cv::Mat cells(1, static_cast<int>(out.descriptors.size()), CV_32FC1, out.descriptors.data());
  noise.fill(cells, cv::RNG::NORMAL, 0.0, kCellNoise);

  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // Network coordinates of the feature (pixel centres map onto pixel centres).
    const double x = (pixels[i].x + 0.5) * sx - 0.5, y = (pixels[i].y + 0.5) * sy - 0.5;
    if (!(x > -1.0 && x < W && y > -1.0 && y < H)) continue;  // also rejects NaN
    const double peak = landmark_strength(landmarks[i]) * (1.0 + 0.1 * noise.gaussian(1.0));
    const int cx = static_cast<int>(std::lround(x)), cy = static_cast<int>(std::lround(y));
    for (int r = std::max(0, cy - kPeakRadius); r <= std::min(H - 1, cy + kPeakRadius); ++r) {
      auto* row = scores.ptr<float>(r);
      for (int c = std::max(0, cx - kPeakRadius); c <= std::min(W - 1, cx + kPeakRadius); ++c) {
        const double d2 = (c - x) * (c - x) + (r - y) * (r - y);
        const auto s = static_cast<float>(peak * std::exp(-0.5 * d2 / (kPeakSigma * kPeakSigma)));
        row[c] = std::max(row[c], s);
      }
    }
    // The 2 x 2 cells a bilinear sample at the feature reads (cell centres at 8 c + 3.5).
    const double u = (x - 0.5 * (kCell - 1)) / kCell, v = (y - 0.5 * (kCell - 1)) / kCell;
    const int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
    const std::vector<float>& d = landmark_descriptor(landmarks[i]);
    for (int gr = std::max(0, v0); gr <= std::min(grid.height - 1, v0 + 1); ++gr)
      for (int gc = std::max(0, u0); gc <= std::min(grid.width - 1, u0 + 1); ++gc) {
        float* cell = out.descriptors.data() +
                      (static_cast<std::size_t>(gr) * grid.width + gc) * kDescriptorSize;
        for (int k = 0; k < kDescriptorSize; ++k)
          cell[k] += d[static_cast<std::size_t>(k)];
      }
  }

  // Global descriptor: smooth in the pose, unit length.
  double phi[1 + kPoseFeatures];
  phi[0] = 1.0;
  for (int a = 0; a < 3; ++a) {
    phi[1 + 2 * a] = 0.5 * std::sin(left.p_CinG(a) / kPositionScale);
    phi[2 + 2 * a] = 0.5 * std::cos(left.p_CinG(a) / kPositionScale);
  }
  for (int k = 0; k < 9; ++k)
    phi[7 + k] = 0.5 * left.R_CtoG(k / 3, k % 3);
  std::vector<double> g(kGlobalSize, 0.0);
  for (int f = 0; f <= kPoseFeatures; ++f) {
    const float* b = global_basis_.data() + static_cast<std::size_t>(f) * kGlobalSize;
    for (int k = 0; k < kGlobalSize; ++k)
      g[static_cast<std::size_t>(k)] += phi[f] * b[k];
  }
  double norm2 = 0.0;
  for (double v : g)
    norm2 += v * v;
  const double inv = norm2 > 0.0 ? 1.0 / std::sqrt(norm2) : 0.0;
  out.global.resize(kGlobalSize);
  for (int k = 0; k < kGlobalSize; ++k)
    out.global[static_cast<std::size_t>(k)] =
        static_cast<float>(g[static_cast<std::size_t>(k)] * inv);
}

}  // namespace zorvex_dai_sim
