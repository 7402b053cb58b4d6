// Writes the seed corpora of the node's fuzz targets (the files under corpus/ next to this
// source): a few small valid inputs each, from which the fuzzer mutates.
//
//   build-fuzz/bin/fuzz_perception_seeds zorvex_perception/fuzz/corpus
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "zorvex_dai_sim/blob_format.hpp"
#include "zorvex_perception/model_file.hpp"
#include "zorvex_perception/utils/network_features.hpp"
#include "zorvex_perception/utils/packed_matrix.hpp"

namespace zp = zorvex_perception;

namespace {

void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void packed_matrix_seeds(const std::string& dir) {
  cv::Mat descriptors(2, 16, CV_32FC1);
  cv::randu(descriptors, -1.0f, 1.0f);
  write(dir + "/descriptors_2x16_f32", zp::pack_matrix(descriptors));
  write(dir + "/bytes_3x2_u8c3", zp::pack_matrix(cv::Mat(3, 2, CV_8UC3, cv::Scalar(1, 2, 3))));
  // A stream that is really compressed (the reader takes any zlib stream, not only stored).
  const cv::Mat zeros = cv::Mat::zeros(32, 32, CV_64FC1);
  uLongf size = compressBound(static_cast<uLong>(zeros.total() * zeros.elemSize()));
  std::vector<std::uint8_t> packed(size + 12);
  compress2(packed.data(), &size, zeros.data, static_cast<uLong>(zeros.total() * zeros.elemSize()),
            Z_BEST_COMPRESSION);
  const std::int32_t trailer[3] = {zeros.rows, zeros.cols, zeros.type()};
  std::memcpy(packed.data() + size, trailer, sizeof(trailer));
  packed.resize(size + 12);
  write(dir + "/zeros_32x32_f64_compressed", packed);
}

void model_file_seeds(const std::string& dir) {
  // The keypoint network's interface as the simulated camera expects it (320 x 200 input).
  using DT = dai::TensorInfo::DataType;
  using SO = dai::TensorInfo::StorageOrder;
  zorvex_dai_sim::BlobDescription d;
  d.inputs.push_back({"image", DT::U8F, SO::NCHW, {1, 1, 200, 320}});
  d.outputs.push_back({zp::kScoreLayerName, DT::FP16, SO::CHW, {1, 200, 320}});
  d.outputs.push_back({zp::kDescriptorLayerName, DT::FP16, SO::NHWC, {1, 25, 40, 256}});
  d.outputs.push_back({zp::kGlobalLayerName, DT::FP16, SO::NC, {1, 4096}});
  d.payload.assign(64, 0x5c);
  std::vector<std::uint8_t> blob = zorvex_dai_sim::write_blob(d);
  zp::scramble_model_bytes(blob);
  write(dir + "/keypoint_network", blob);

  zorvex_dai_sim::BlobDescription small;
  small.versionMajor = 6, small.versionMinor = 0;
  small.outputs.push_back({"out", DT::U8F, SO::C, {7}});
  blob = zorvex_dai_sim::write_blob(small);
  zp::scramble_model_bytes(blob);
  write(dir + "/one_output_no_input", blob);
}

void network_features_seeds(const std::string& dir) {
  // All layers, real dimensions, 640 x 400 image with a disparity map; a pattern of FP16 values
  // (0.5, 0.0, a peak of 1.0, a small 0.0039) that gives keypoints.
  write(dir + "/all_layers_640x400",
        {0x47, 0, 0, 0, 0, 0x00, 0x38, 0x00, 0x00, 0x00, 0x3c, 0x1c, 0x00, 0x00, 0x00});
  // 320 x 200 image, no disparity map.
  write(dir + "/all_layers_320x200", {0x07, 1, 0, 0, 0, 0x00, 0x3c, 0x00, 0x00});
  // The score layer's dimensions spelled out (1, 200, 320), the global layer read from offset 0
  // (overlapping the scores).
  write(dir + "/explicit_dims_and_offset",
        {0x07, 0, 2, 3, 1, 0, 0, 0, 200, 0, 0, 0, 64, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0x00, 0x3c, 0x00});
  // A 1 x 1 image, the global layer with one value too many.
  write(dir + "/global_too_long_1x1", {0x47, 2, 0, 0, 1, 0x00, 0x3c});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  packed_matrix_seeds(root + "/packed_matrix");
  model_file_seeds(root + "/model_file");
  network_features_seeds(root + "/network_features");
  return 0;
}
