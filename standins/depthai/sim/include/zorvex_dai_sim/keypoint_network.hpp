#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <opencv2/core/types.hpp>

#include "zorvex_dai_sim/blob_format.hpp"
#include "zorvex_sim/depth_model.hpp"

namespace zorvex_dai_sim {

/// Output layer names of the keypoint network the simulated camera knows how to run.
constexpr const char* kScoreLayer = "pred/local_head/detector/Squeeze";
constexpr const char* kDescriptorLayer = "pred/local_head/descriptor/transpose";
constexpr const char* kGlobalLayer = "pred/global_head/l2_normalize";

/// Description of a model file for that network at a given input size (width x height, one
/// 8-bit channel): outputs are the score map (1 x height x width), the descriptor map
/// (1 x height/8 x width/8 x 256, channels innermost) and the global descriptor (1 x 4096), all
/// FP16. write_blob() turns it into a file the simulated camera accepts.
BlobDescription keypoint_model_description(int width = 320, int height = 200);

/// Stand-in for the output of a keypoint-and-descriptor network: it does not look at pixels but
/// writes, from the simulated tracks, what a well-trained network would say about them.
///
/// Geometry. Features come in pixels of the rectified left image (`image` size); the network
/// sees that image resized to `network` size, so pixel x maps to network column
/// (x + 0.5) * network.width / image.width - 0.5 (pixel centres, as an area or bicubic resize
/// maps them), rows likewise. The descriptor map has one cell per 8 x 8 network pixels; cell
/// (r, c) describes the network pixels around its centre (8 c + 3.5, 8 r + 3.5).
///
/// - Scores (network height x width): a Gaussian peak (sigma 0.8 network px) at each feature,
///   its height a per-landmark strength in [0.05, 0.6] varied by 10 % per frame; overlapping
///   peaks take the larger value; below them a faint background in [0, 0.003], under any
///   sensible detection threshold.
/// - Descriptors (rows x cols x 256): every cell holds Gaussian noise (sigma 0.015 per channel);
///   a feature adds its landmark's fixed random unit vector to the 2 x 2 cells a bilinear sample
///   at its position reads, so sampling there gives the landmark's descriptor plus noise (a
///   distance of about 0.2 between two frames' samples of one landmark, about 1.4 between two
///   landmarks). Features closer than a cell blend, as they would in a real network.
/// - Global descriptor (4096): a fixed random direction plus random directions weighted by
///   smooth functions of the camera pose (position and orientation), normalized to unit length.
///
/// Deterministic for a seed and frame index. Not thread-safe (caches landmark descriptors).
class KeypointNetworkSim {
 public:
  static constexpr int kCell = 8;
  static constexpr int kDescriptorSize = 256;
  static constexpr int kGlobalSize = 4096;

  /// The raw layer values, row-major as the layers are laid out.
  struct Output {
    std::vector<float> scores;       ///< network height x width
    std::vector<float> descriptors;  ///< rows x cols x 256
    std::vector<float> global;       ///< 4096
  };

  /// Throws std::invalid_argument unless both sizes are positive and the network size is a
  /// multiple of the cell size.
  KeypointNetworkSim(cv::Size image, cv::Size network, std::uint64_t seed);

  cv::Size network_size() const { return network_; }
  cv::Size descriptor_grid() const { return {network_.width / kCell, network_.height / kCell}; }

  /// One inference: `pixels` (rectified left image, px) with the landmark each one shows
  /// (`landmarks`, same length), seen from `left` (optical axes in the world frame).
  void infer(const std::vector<cv::Point2f>& pixels, const std::vector<std::int64_t>& landmarks,
             const zorvex_sim::CameraPose& left, std::uint64_t frame, Output& out);

  /// The noise-free unit descriptor of a landmark.
  const std::vector<float>& landmark_descriptor(std::int64_t landmark);
  /// Peak height of a landmark before the per-frame variation.
  float landmark_strength(std::int64_t landmark) const;

 private:
  cv::Size image_, network_;
  std::uint64_t seed_;
  std::unordered_map<std::int64_t, std::vector<float>> descriptors_;
  std::vector<float> global_basis_;  // (1 + pose features) x 4096
};

}  // namespace zorvex_dai_sim
