#include "zorvex_perception/utils/network_features.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "depthai/pipeline/datatype/ADatatype.hpp"
#include "depthai/pipeline/datatype/NNData.hpp"
#include "zorvex_perception/utils/image_ops.hpp"
#include "zorvex_perception/utils/packed_matrix.hpp"
#include "zorvex_vio/base/parallel_for.hpp"

namespace zorvex_perception {

namespace {

constexpr int kMaxImageSide = 8192;

/// Reads one FP16 layer (widened to float) of exactly `count` values; non-finite values (an
/// overflowing half-precision output) become 0 so that they can neither win the keypoint
/// selection nor poison a descriptor.
bool read_layer(const dai::NNData& nn, const char* name, std::size_t count,
                std::vector<float>& values, std::string& error) {
  if (!nn.hasLayer(name)) {
    error = std::string("network output has no layer '") + name + "'";
    return false;
  }
  dai::TensorInfo::DataType type{};
  if (!nn.getLayerDatatype(name, type) || type != dai::TensorInfo::DataType::FP16) {
    error = std::string("network layer '") + name + "' is not FP16";
    return false;
  }
  try {
    values = nn.getLayerFp16(name);
  } catch (const std::exception& e) {
    // Corrupt tensor dimensions can make the SDK's accessor try to allocate more than exists;
    // that is bad device data like any other, not a reason to end the process.
    error = std::string("network layer '") + name + "' cannot be read: " + e.what();
    return false;
  }
  if (values.size() != count) {
    error = std::string("network layer '") + name + "' holds " + std::to_string(values.size()) +
            " FP16 values, expected " + std::to_string(count);
    return false;
  }
  for (float& v : values)
    if (!std::isfinite(v)) v = 0.0f;
  return true;
}

}  // namespace

SelectedKeypoints select_keypoints(cv::Mat& image_scores, int max_keypoints) {
  CV_Assert(image_scores.type() == CV_32FC1);
  SelectedKeypoints selected;
  if (image_scores.empty() || max_keypoints <= 0) return selected;
  simpleNMS(image_scores, cv::Size(kNmsWindow, kNmsWindow));
  // Candidates in raster order (row by row, left to right).
  thread_local cv::Mat above;  // reused from frame to frame, see simpleNMS
  cv::compare(image_scores, kKeypointThreshold, above, cv::CMP_GT);
  std::vector<cv::Point> candidates;
  cv::findNonZero(above, candidates);
  if (candidates.empty()) return selected;

  cv::Mat scores(1, static_cast<int>(candidates.size()), CV_32FC1);
  for (std::size_t i = 0; i < candidates.size(); ++i)
    scores.at<float>(static_cast<int>(i)) = image_scores.at<float>(candidates[i]);
  cv::Mat order;
  cv::sortIdx(scores, order, cv::SORT_EVERY_ROW | cv::SORT_DESCENDING);
  const int keep = std::min(max_keypoints, scores.cols);
  selected.pixels.reserve(static_cast<std::size_t>(keep));
  selected.scores.reserve(static_cast<std::size_t>(keep));
  for (int j = 0; j < keep; ++j) {
    const int i = order.at<int>(j);
    selected.pixels.push_back(candidates[static_cast<std::size_t>(i)]);
    selected.scores.push_back(scores.at<float>(i));
  }
  return selected;
}

cv::Mat sample_descriptors(const cv::Mat& grid, const std::vector<cv::Point>& pixels,
                           const cv::Size& image_size) {
  if (grid.type() != CV_32FC(kDescriptorSize) || grid.dims != 2 || grid.empty())
    throw std::invalid_argument("sample_descriptors: the grid must be a 2-D CV_32FC(256) matrix");
  const int count = static_cast<int>(pixels.size());
  if (count == 0) return cv::Mat();

  // Grid coordinates of each image pixel: the image is 16 times the grid (2 for the network's
  // resize, 8 for the cell size), and the centres of image and grid coincide at grid column
  // 19.5, row 12 (computed in double, stored as float).
  const double cx = (image_size.width - 1) / 2.0, cy = (image_size.height - 1) / 2.0;
  cv::Mat map_u(count, 1, CV_32FC1), map_v(count, 1, CV_32FC1);
  for (int j = 0; j < count; ++j) {
    const cv::Point& p = pixels[static_cast<std::size_t>(j)];
    map_u.at<float>(j) = static_cast<float>(0.0625 * (p.x - cx) + 19.5);
    map_v.at<float>(j) = static_cast<float>(0.0625 * (p.y - cy) + 12.0);
  }
  // Fixed-point maps (1/32 cell) as the camera-side pipeline uses; bilinear between the four
  // cells around the position, border cells repeated outwards.
  cv::Mat map_fixed, map_fraction;
  cv::convertMaps(map_u, map_v, map_fixed, map_fraction, CV_16SC2, false);
  cv::Mat sampled;
  cv::remap(grid, sampled, map_fixed, map_fraction, cv::INTER_LINEAR, cv::BORDER_REPLICATE);

  cv::Mat descriptors = sampled.reshape(1, count);  // K x 256, shares the samples' data
  zorvex_vio::parallel_for(count, [&descriptors](int j) {
    cv::Mat row = descriptors.row(j);  // a distinct row per task: no shared writes
    cv::normalize(row, row, 1.0, 0.0, cv::NORM_L2);
  });
  return descriptors;
}

bool decode_network_features(const std::shared_ptr<dai::ADatatype>& feat, const cv::Mat& disparity,
                             const cv::Size& image_size, zorvex_vio::FeatureData& features,
                             rtabmap_msgs::msg::RGBDImage& bundle, std::string& error) {
  const auto nn = std::dynamic_pointer_cast<dai::NNData>(feat);
  if (!nn) {
    error = feat ? "frame group member \"feat\" is not network output (dai::NNData)"
                 : "frame group has no \"feat\" member";
    return false;
  }
  return decode_network_features(*nn, disparity, image_size, features, bundle, error);
}

bool decode_network_features(const dai::NNData& network, const cv::Mat& disparity,
                             const cv::Size& image_size, zorvex_vio::FeatureData& features,
                             rtabmap_msgs::msg::RGBDImage& bundle, std::string& error) {
  if (image_size.width <= 0 || image_size.height <= 0 || image_size.width > kMaxImageSide ||
      image_size.height > kMaxImageSide) {
    error = "cannot decode keypoints for an image of " + std::to_string(image_size.width) + " x " +
            std::to_string(image_size.height) + " pixels";
    return false;
  }
  if (!disparity.empty() && disparity.type() != CV_32FC1) {
    error = "the disparity map must be CV_32FC1";
    return false;
  }
  std::vector<float> score_layer, descriptor_layer, global_layer;
  if (!read_layer(network, kScoreLayerName,
                  static_cast<std::size_t>(kNetworkWidth) * kNetworkHeight, score_layer, error) ||
      !read_layer(
          network, kDescriptorLayerName,
          static_cast<std::size_t>(kDescriptorGridRows) * kDescriptorGridCols * kDescriptorSize,
          descriptor_layer, error) ||
      !read_layer(network, kGlobalLayerName, kGlobalDescriptorSize, global_layer, error))
    return false;

  // Scores at network resolution, upsampled to the image (the map is reused per thread: fresh
  // memory of that size costs more in page faults than the decoding).
  thread_local cv::Mat image_scores;
  cv::resize(cv::Mat(kNetworkHeight, kNetworkWidth, CV_32FC1, score_layer.data()), image_scores,
             image_size, 0, 0, cv::INTER_CUBIC);
  SelectedKeypoints selected = select_keypoints(image_scores, kMaxKeypoints);
  const std::size_t count = selected.pixels.size();

  std::vector<cv::Point2f> points;
  std::vector<float> disparities;
  std::vector<rtabmap_msgs::msg::KeyPoint> key_points(count);
  points.reserve(count);
  disparities.reserve(count);
  for (std::size_t j = 0; j < count; ++j) {
    const cv::Point& p = selected.pixels[j];
    points.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    const bool inside = p.x >= 0 && p.y >= 0 && p.x < disparity.cols && p.y < disparity.rows;
    // No depth reads as 0 whichever way the map marks it (cv::divide by a zero depth gives
    // +inf for floating-point output).
    const float d = inside ? disparity.at<float>(p.y, p.x) : 0.0f;
    disparities.push_back(std::isfinite(d) ? d : 0.0f);
    rtabmap_msgs::msg::KeyPoint& k = key_points[j];
    k.pt.x = points.back().x;
    k.pt.y = points.back().y;
    k.size = kNetworkKeypointSize;
    k.angle = 0.0f;
    k.response = selected.scores[j];
    k.octave = 0;
    k.class_id = 0;
  }
  const cv::Mat grid(kDescriptorGridRows, kDescriptorGridCols, CV_32FC(kDescriptorSize),
                     descriptor_layer.data());
  cv::Mat descriptors = sample_descriptors(grid, selected.pixels, image_size);
  std::vector<std::uint8_t> packed_descriptors = pack_matrix(descriptors);
  std::vector<std::uint8_t> packed_global =
      pack_matrix(cv::Mat(1, kGlobalDescriptorSize, CV_32FC1, global_layer.data()));

  features.points = std::move(points);
  features.disparities = std::move(disparities);
  features.descriptors = descriptors;
  bundle.key_points = std::move(key_points);
  bundle.descriptors = std::move(packed_descriptors);
  bundle.global_descriptor.type = kGlobalDescriptorType;
  bundle.global_descriptor.data = std::move(packed_global);
  return true;
}

}  // namespace zorvex_perception
