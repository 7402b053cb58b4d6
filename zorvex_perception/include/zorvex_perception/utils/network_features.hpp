#ifndef ZORVEX_PERCEPTION_UTILS_NETWORK_FEATURES_HPP
#define ZORVEX_PERCEPTION_UTILS_NETWORK_FEATURES_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "rtabmap_msgs/msg/rgbd_image.hpp"
#include "zorvex_vio/base/feature_data.hpp"

namespace dai {
class ADatatype;
class NNData;
}  // namespace dai

namespace zorvex_perception {

/// Output layers of the keypoint network (FP16) and their shapes.
constexpr const char* kScoreLayerName = "pred/local_head/detector/Squeeze";  // 200 x 320
constexpr const char* kDescriptorLayerName =
    "pred/local_head/descriptor/transpose";                                // 25 x 40 x 256
constexpr const char* kGlobalLayerName = "pred/global_head/l2_normalize";  // 4096
constexpr int kNetworkWidth = 320;
constexpr int kNetworkHeight = 200;
constexpr int kDescriptorGridCols = 40;
constexpr int kDescriptorGridRows = 25;
constexpr int kDescriptorSize = 256;
constexpr int kGlobalDescriptorSize = 4096;

/// Keypoint selection: scores strictly above the threshold survive a 9 x 9 suppression; at
/// most 320 per frame, the strongest first.
constexpr float kKeypointThreshold = 0.01f;
constexpr int kNmsWindow = 9;
constexpr int kMaxKeypoints = 320;
/// Key point size in the RGB-D bundle (pixels) and the bundle's global descriptor type.
constexpr float kNetworkKeypointSize = 8.0f;
constexpr std::int32_t kGlobalDescriptorType = 1;

/// Keypoints of one frame, strongest first: integer pixels of the image and their scores.
struct SelectedKeypoints {
  std::vector<cv::Point> pixels;
  std::vector<float> scores;
};

/// Steps from a score map at image resolution (CV_32FC1) to keypoints: 9 x 9 non-maximum
/// suppression (in place, so `image_scores` is changed), every pixel whose suppressed score is
/// strictly greater than 0.01, ordered by decreasing score (ties in no defined order), the
/// first `max_keypoints` kept.
SelectedKeypoints select_keypoints(cv::Mat& image_scores, int max_keypoints = kMaxKeypoints);

/// Unit descriptors of keypoints: samples the descriptor grid (rows x cols cells, CV_32FC(256);
/// cell (r, c) centred on network pixel (8c + 3.5, 8r + 3.5)) bilinearly at
/// u = (x - (W - 1) / 2) / 16 + 19.5, v = (y - (H - 1) / 2) / 16 + 12 for image pixel (x, y) of
/// a W x H image, replicating the border cells, and normalises each sample to unit length (in
/// parallel over the rows; an all-zero sample stays zero). Returns K x 256 CV_32F, row j for
/// pixel j; empty for no pixels. Throws std::invalid_argument for a grid of another type.
cv::Mat sample_descriptors(const cv::Mat& grid, const std::vector<cv::Point>& pixels,
                           const cv::Size& image_size);

/// Decodes the keypoint network's output for one frame (the "feat" member of the frame group).
///
/// `disparity` is the frame's disparity map D (CV_32FC1, rectified left image, pixels; 0 where
/// there is no depth), `image_size` the size W x H of the rectified left image. On success it
/// sets, in `features`: `points` (integer pixels of the keypoints), `disparities` (D at each
/// keypoint; 0 for one outside D or where D is not finite) and `descriptors` (K x 256 CV_32F, unit
/// rows; empty for no keypoint), leaving the other fields alone; and in `bundle`: `key_points`
/// (pixel, size 8, response = score), `descriptors` (the packed descriptor matrix; empty for no
/// keypoint) and `global_descriptor` (type 1, data = the packed 1 x 4096 CV_32F global descriptor).
///
/// Non-finite network values are read as 0. Returns false, with the reason in `error` and
/// neither `features` nor `bundle` changed, when `feat` is missing or not network output, a
/// layer is missing, not FP16 or of another size, `disparity` is neither empty nor CV_32FC1, or
/// `image_size` is not a plausible image size (1 .. 8192 per side).
bool decode_network_features(const std::shared_ptr<dai::ADatatype>& feat, const cv::Mat& disparity,
                             const cv::Size& image_size, zorvex_vio::FeatureData& features,
                             rtabmap_msgs::msg::RGBDImage& bundle, std::string& error);

/// The same for a frame group member already known to be network output.
bool decode_network_features(const dai::NNData& network, const cv::Mat& disparity,
                             const cv::Size& image_size, zorvex_vio::FeatureData& features,
                             rtabmap_msgs::msg::RGBDImage& bundle, std::string& error);

}  // namespace zorvex_perception

#endif  // ZORVEX_PERCEPTION_UTILS_NETWORK_FEATURES_HPP
