// Fuzz target: the reader of packed descriptor matrices, zorvex_perception::unpack_matrix.
//
// Input: the packed bytes themselves, i.e. a zlib stream followed by the 12-byte trailer (rows,
// columns, OpenCV type code; int32 in the machine's byte order), all of it under the fuzzer's
// control.
//
// Checks, beyond the sanitizers' (no read outside the input, no overflow, no leak):
// - a refusal says why and leaves the caller's matrix untouched;
// - a success gives a continuous 2-D matrix of exactly the trailer's rows, columns and type, and
//   its pack round-trips: unpacking pack_matrix(result) succeeds and gives the same bytes, and
//   packing that again gives the same pack (packing is deterministic).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "zorvex_perception/utils/packed_matrix.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_packed_matrix: %s\n", what);
  std::abort();
}

bool same_bytes(const cv::Mat& a, const cv::Mat& b) {
  if (a.rows != b.rows || a.cols != b.cols || a.type() != b.type()) return false;
  if (!a.isContinuous() || !b.isContinuous()) return false;
  return std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A sentinel the reader must leave alone when it refuses.
  cv::Mat matrix(1, 1, CV_8UC1, cv::Scalar(0x5a));
  const std::uint8_t* const sentinel = matrix.data;
  std::string error;
  if (!zorvex_perception::unpack_matrix(data, size, matrix, error)) {
    if (error.empty()) fail("refusal without a reason");
    if (matrix.data != sentinel || matrix.rows != 1 || matrix.cols != 1 ||
        matrix.type() != CV_8UC1 || matrix.at<std::uint8_t>(0, 0) != 0x5a)
      fail("refusal changed the caller's matrix");
    return 0;
  }

  std::int32_t trailer[3];
  std::memcpy(trailer, data + size - sizeof(trailer), sizeof(trailer));
  if (matrix.dims != 2 || matrix.rows != trailer[0] || matrix.cols != trailer[1] ||
      matrix.type() != trailer[2] || !matrix.isContinuous())
    fail("result differs from what the trailer describes");

  const std::vector<std::uint8_t> repacked = zorvex_perception::pack_matrix(matrix);
  cv::Mat again;
  if (!zorvex_perception::unpack_matrix(repacked, again, error)) fail("a fresh pack is refused");
  if (!same_bytes(matrix, again)) fail("pack and unpack do not round-trip");
  if (zorvex_perception::pack_matrix(again) != repacked) fail("packing is not deterministic");
  return 0;
}
