// Fuzz target: decoding the keypoint network's output of one frame, decode_network_features,
// on network output as the camera sends it (dai::RawNNData: tensor descriptions with their
// byte offsets into one data buffer) with a fuzzed disparity map and image size.
//
// Input layout (missing bytes read as 0):
//   byte 0    bits 0-2: score, descriptor, global layer present; bit 3: the layer selected by
//             bits 4-5 (0-2) has data type INT instead of FP16; bits 6-7: disparity map
//             (0 none, 1 image size CV_32FC1, 2 a smaller CV_32FC1, 3 image size CV_16UC1)
//   byte 1    image size: 0 640 x 400, 1 320 x 200, 2 1 x 1, 3 from the next 4 bytes (two
//             int16, reduced to -8 .. 1291 so that one input stays cheap)
//   per layer (score, descriptor, global): one mode byte; 0 its real dimensions, 1 one value
//             more, 2 a dimension count (byte, 0-8) and that many uint32 dimensions, 3 real
//             dimensions at an offset given by the next uint32 (possibly past the data)
//   the rest  the pattern that fills the tensors' data buffer and the disparity map, repeated
//             (FP16 and float bit patterns: NaN, infinity, denormals included)
//
// Checks, beyond the sanitizers': a refusal says why and leaves `features` and `bundle` as they
// were; a success gives at most 320 keypoints inside the image, as many finite disparities,
// unit (or zero) descriptor rows of 256 finite values, key points matching the pixels, and
// packed descriptor and global-descriptor matrices that unpack to exactly what was decoded.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "depthai/pipeline/datatype/NNData.hpp"
#include "zorvex_perception/utils/network_features.hpp"
#include "zorvex_perception/utils/packed_matrix.hpp"

namespace zp = zorvex_perception;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_network_features: %s\n", what.c_str());
  std::abort();
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return v;
  }
  std::int16_t i16() {
    const auto lo = byte();
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | byte() << 8));
  }
  /// What is left; at least one byte.
  std::vector<std::uint8_t> rest() const {
    if (pos_ >= size_) return {0};
    return std::vector<std::uint8_t>(data_ + pos_, data_ + size_);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

/// Repeats the pattern over `bytes` bytes (by doubling copies: a per-byte loop would cost more
/// than the decoding under the fuzzer's instrumentation).
void fill(std::uint8_t* out, std::size_t bytes, const std::vector<std::uint8_t>& pattern) {
  std::size_t done = std::min(bytes, pattern.size());
  std::memcpy(out, pattern.data(), done);
  while (done < bytes) {
    const std::size_t n = std::min(done, bytes - done);
    std::memcpy(out + done, out, n);
    done += n;
  }
}

struct Layer {
  const char* name;
  std::vector<unsigned> dims;
};

bool same_matrix(const cv::Mat& a, const cv::Mat& b) {
  if (a.rows != b.rows || a.cols != b.cols || a.type() != b.type()) return false;
  for (int r = 0; r < a.rows; ++r)
    if (std::memcmp(a.ptr(r), b.ptr(r), a.cols * a.elemSize()) != 0) return false;
  return true;
}

void check_success(const zorvex_vio::FeatureData& f, const rtabmap_msgs::msg::RGBDImage& b,
                   const cv::Size& image) {
  const std::size_t k = f.points.size();
  if (k > static_cast<std::size_t>(zp::kMaxKeypoints)) fail("more keypoints than allowed");
  if (f.disparities.size() != k || b.key_points.size() != k) fail("list sizes differ");
  for (std::size_t j = 0; j < k; ++j) {
    const cv::Point2f& p = f.points[j];
    if (!(p.x >= 0 && p.y >= 0 && p.x < image.width && p.y < image.height))
      fail("keypoint outside the image");
    if (!std::isfinite(f.disparities[j])) fail("non-finite disparity");
    if (b.key_points[j].pt.x != p.x || b.key_points[j].pt.y != p.y)
      fail("key point differs from the feature");
    if (!std::isfinite(b.key_points[j].response)) fail("non-finite keypoint score");
  }
  std::string error;
  if (k == 0) {
    if (!f.descriptors.empty() || !b.descriptors.empty()) fail("descriptors without keypoints");
  } else {
    const cv::Mat& d = f.descriptors;
    if (d.rows != static_cast<int>(k) || d.cols != zp::kDescriptorSize || d.type() != CV_32FC1)
      fail("descriptor matrix of the wrong shape");
    for (int r = 0; r < d.rows; ++r) {
      const cv::Mat row = d.row(r);
      if (!cv::checkRange(row)) fail("non-finite descriptor");
      const double norm = cv::norm(row);
      if (norm != 0.0 && std::abs(norm - 1.0) > 1e-3) fail("descriptor is not of unit length");
    }
    cv::Mat unpacked;
    if (!zp::unpack_matrix(b.descriptors, unpacked, error)) fail("packed descriptors: " + error);
    if (!same_matrix(unpacked, d)) fail("packed descriptors differ from the decoded ones");
  }
  cv::Mat global;
  if (!zp::unpack_matrix(b.global_descriptor.data, global, error)) fail("global: " + error);
  if (global.rows != 1 || global.cols != zp::kGlobalDescriptorSize || global.type() != CV_32FC1 ||
      !cv::checkRange(global))
    fail("global descriptor of the wrong shape or not finite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t flags = in.byte();
  const std::uint8_t size_mode = in.byte() % 4;
  cv::Size image(640, 400);
  if (size_mode == 1) image = cv::Size(320, 200);
  if (size_mode == 2) image = cv::Size(1, 1);
  if (size_mode == 3) {
    const int w = in.i16(), h = in.i16();
    image = cv::Size(w % 1300 + (w < 0 ? 0 : -8), h % 1300 + (h < 0 ? 0 : -8));
    image.width = std::max(image.width, -8), image.height = std::max(image.height, -8);
  }

  Layer layers[3] = {
      {zp::kScoreLayerName, {1, zp::kNetworkHeight, zp::kNetworkWidth}},
      {zp::kDescriptorLayerName,
       {1, zp::kDescriptorGridRows, zp::kDescriptorGridCols, zp::kDescriptorSize}},
      {zp::kGlobalLayerName, {1, zp::kGlobalDescriptorSize}},
  };
  auto raw = std::make_shared<dai::RawNNData>();
  std::vector<std::uint32_t> offsets;
  std::size_t total = 0;
  for (int i = 0; i < 3; ++i) {
    dai::TensorInfo t;
    t.name = layers[i].name;
    t.dataType = (flags & 8) && (flags >> 4 & 3) == i ? dai::TensorInfo::DataType::INT
                                                      : dai::TensorInfo::DataType::FP16;
    t.dims = layers[i].dims;
    std::size_t count = 1;
    for (unsigned d : t.dims)
      count *= d;
    t.offset = static_cast<unsigned>(total);
    switch (in.byte() % 4) {
      case 1:
        t.dims = {static_cast<unsigned>(count + 1)};
        break;
      case 2: {
        t.dims.assign(in.byte() % 9, 0);
        for (auto& d : t.dims)
          d = in.u32();
        break;
      }
      case 3:
        t.offset = in.u32();
        break;
      default:
        break;
    }
    t.numDimensions = static_cast<unsigned>(t.dims.size());
    total += 2 * count;
    if (flags & (1 << i)) raw->tensors.push_back(t);
  }
  const std::vector<std::uint8_t> pattern = in.rest();
  raw->data.resize(total);
  fill(raw->data.data(), total, pattern);
  const dai::NNData network(raw);

  cv::Mat disparity;
  switch (flags >> 6) {
    case 1:
      if (image.width > 0 && image.height > 0) disparity.create(image, CV_32FC1);
      break;
    case 2:
      if (image.width > 1 && image.height > 1)
        disparity.create(image.height / 2, image.width / 2, CV_32FC1);
      break;
    case 3:
      if (image.width > 0 && image.height > 0) disparity.create(image, CV_16UC1);
      break;
    default:
      break;
  }
  if (!disparity.empty()) fill(disparity.data, disparity.total() * disparity.elemSize(), pattern);

  // Recognisable contents that a refusal must leave alone.
  zorvex_vio::FeatureData features;
  features.points = {cv::Point2f(-1.0f, -2.0f)};
  features.disparities = {-3.0f};
  rtabmap_msgs::msg::RGBDImage bundle;
  bundle.descriptors = {1, 2, 3};
  bundle.global_descriptor.type = 77;
  std::string error;
  if (!zp::decode_network_features(network, disparity, image, features, bundle, error)) {
    if (error.empty()) fail("refusal without a reason");
    if (features.points.size() != 1 || features.points[0] != cv::Point2f(-1.0f, -2.0f) ||
        features.disparities != std::vector<float>{-3.0f} || !features.descriptors.empty() ||
        bundle.descriptors != std::vector<std::uint8_t>{1, 2, 3} ||
        bundle.global_descriptor.type != 77 || !bundle.key_points.empty())
      fail("a refusal changed the outputs");
  } else {
    check_success(features, bundle, image);
  }

  // The shared-pointer door: a missing member is refused with a reason.
  error.clear();
  if (zp::decode_network_features(nullptr, disparity, image, features, bundle, error) ||
      error.empty())
    fail("a missing network output is not refused");
  return 0;
}
