// Decoding time of the keypoint network's output per frame, on the simulated camera's network
// output: 300 tracked points moving across a 640 x 400 image, the three layers in FP16 as the
// camera sends them. Prints percentiles; asserts nothing.
//
//   zorvex_perception_network_bench [frames]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <depthai/depthai.hpp>
#include <opencv2/core.hpp>

#include "zorvex_dai_sim/keypoint_network.hpp"
#include "zorvex_perception/utils/network_features.hpp"

namespace zp = zorvex_perception;

namespace {

struct Figures {
  double p50, p90, p99, max;
};

// Takes a copy, so sorting leaves the caller's samples in the order of the frames. The list must
// not be empty, because the size minus one and back() both need an element; main guarantees at
// least 10 frames.
Figures percentiles(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  // Picks the nearest rank without interpolating. With 400 samples, 0.99 * 399 + 0.5 is 395.51, so
  // p99 is the sample at index 395.
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))];
  };
  return {at(0.50), at(0.90), at(0.99), ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that is not a number reads as 0 and is raised to 10.
  const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 400;
  const cv::Size image(640, 400);
  zorvex_dai_sim::KeypointNetworkSim network(image, cv::Size(320, 200), 17);

  // Distinct network outputs of a moving scene (the simulation itself is not timed).
  constexpr int kDistinct = 40;
  // The fixed seed repeats the same scene from run to run, which keeps timings comparable.
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> ux(4.f, 636.f), uy(4.f, 396.f), step(-3.f, 3.f);
  std::vector<cv::Point2f> points(300);
  std::vector<std::int64_t> ids(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    points[i] = {ux(rng), uy(rng)};
    ids[i] = static_cast<std::int64_t>(i);
  }
  std::vector<std::shared_ptr<dai::ADatatype>> outputs;
  for (int f = 0; f < kDistinct; ++f) {
    // Each point drifts by up to 3 pixels per axis and is clamped to the image, while its id stays
    // the same from output to output.
    for (auto& p : points)
      p = {std::clamp(p.x + step(rng), 0.f, 639.f), std::clamp(p.y + step(rng), 0.f, 399.f)};
    zorvex_dai_sim::KeypointNetworkSim::Output out;
    network.infer(points, ids, {}, static_cast<std::uint64_t>(f), out);
    auto nn = std::make_shared<dai::NNData>();
    nn->setLayer(zp::kScoreLayerName, out.scores);
    nn->setLayer(zp::kDescriptorLayerName, out.descriptors);
    nn->setLayer(zp::kGlobalLayerName, out.global);
    outputs.push_back(nn);
  }
  // A constant map leaves the network output as the only input that changes between frames.
  const cv::Mat disparity(image, CV_32FC1, cv::Scalar(20.0f));

  auto run = [&](const char* label) {
    std::vector<double> ms;
    std::size_t keypoints = 0;
    for (int i = 0; i < frames; ++i) {
      // New outputs for each frame keep memory from being reused, so storage allocated while
      // decoding counts in the time. Their destruction falls outside it.
      zorvex_vio::FeatureData features;
      rtabmap_msgs::msg::RGBDImage bundle;
      std::string error;
      const auto t0 = std::chrono::steady_clock::now();
      // The outputs are used in a circle: frame 40 decodes output 0 again.
      const bool ok = zp::decode_network_features(outputs[static_cast<std::size_t>(i) % kDistinct],
                                                  disparity, image, features, bundle, error);
      const auto t1 = std::chrono::steady_clock::now();
      // A refused frame could end early and would pull the percentiles down, so the run stops
      // instead.
      if (!ok) {
        std::fprintf(stderr, "decoding failed: %s\n", error.c_str());
        std::exit(1);
      }
      keypoints += features.points.size();
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    const Figures f = percentiles(ms);
    std::printf(
        "%-28s %5d frames, %5.1f keypoints/frame: p50 %.2f ms  p90 %.2f ms  "
        "p99 %.2f ms  max %.2f ms\n",
        label, frames, static_cast<double>(keypoints) / frames, f.p50, f.p90, f.p99, f.max);
  };
  std::printf("keypoint network decoding per frame (640 x 400, %d OpenCV threads)\n",
              cv::getNumThreads());
  run("decode (default threads)");
  // This setting holds for the whole process, so the run with the default thread count has to come
  // first.
  cv::setNumThreads(1);
  run("decode (one thread)");
  return 0;
}
