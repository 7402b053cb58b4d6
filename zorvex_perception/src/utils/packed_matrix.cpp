#include "zorvex_perception/utils/packed_matrix.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace zorvex_perception {

namespace {

constexpr std::size_t kTrailerBytes = 3 * sizeof(std::int32_t);
// Deflate never expands data by more than about 1032:1 (a run of 258-byte matches at one bit
// each); a trailer promising more than that from the stream at hand is a lie, whatever it says.
constexpr std::uint64_t kMaxInflateRatio = 1032;

}  // namespace

std::vector<std::uint8_t> pack_matrix(const cv::Mat& matrix) {
  if (matrix.empty()) return {};
  if (matrix.dims > 2) throw std::invalid_argument("pack_matrix: only 2-D matrices can be packed");
  // The rows' bytes one after the other, whatever the matrix's row stride.
  const cv::Mat rows = matrix.isContinuous() ? matrix : matrix.clone();
  const auto bytes = static_cast<uLong>(rows.total() * rows.elemSize());
  uLongf stream_bytes = compressBound(bytes);
  std::vector<std::uint8_t> packed(stream_bytes + kTrailerBytes);
  const int status =
      compress2(packed.data(), &stream_bytes, rows.ptr<Bytef>(), bytes, Z_NO_COMPRESSION);
  if (status != Z_OK)
    throw std::runtime_error("pack_matrix: zlib could not pack the matrix (error " +
                             std::to_string(status) + ")");
  const std::int32_t trailer[3] = {matrix.rows, matrix.cols, matrix.type()};
  std::memcpy(packed.data() + stream_bytes, trailer, kTrailerBytes);
  packed.resize(stream_bytes + kTrailerBytes);
  return packed;
}

bool unpack_matrix(const std::uint8_t* data, std::size_t size, cv::Mat& matrix,
                   std::string& error) {
  if (data == nullptr || size <= kTrailerBytes) {
    error = "packed matrix of " + std::to_string(size) +
            " bytes is too short for a zlib stream and its 12-byte trailer";
    return false;
  }
  const std::size_t stream_bytes = size - kTrailerBytes;
  std::int32_t trailer[3];
  std::memcpy(trailer, data + stream_bytes, kTrailerBytes);
  const std::int32_t rows = trailer[0], cols = trailer[1], type = trailer[2];
  if (rows <= 0 || cols <= 0) {
    error = "packed matrix trailer gives an invalid size " + std::to_string(rows) + " x " +
            std::to_string(cols);
    return false;
  }
  // Valid type codes: any of the eight depths (CV_8U .. CV_16F) with 1 .. CV_CN_MAX channels.
  if (type < 0 || type >= CV_MAKETYPE(CV_8U, CV_CN_MAX + 1)) {
    error = "packed matrix trailer gives an invalid type code " + std::to_string(type);
    return false;
  }
  // rows x cols < 2^62 fits; the element size (up to 4096 bytes) is checked by division so
  // that nothing overflows.
  const std::uint64_t elements =
      static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
  const auto element_bytes = static_cast<std::uint64_t>(CV_ELEM_SIZE(type));
  const std::uint64_t limit = std::min<std::uint64_t>(kMaxInflateRatio * stream_bytes + 64,
                                                      std::numeric_limits<uInt>::max());
  if (elements > limit / element_bytes || stream_bytes > std::numeric_limits<uInt>::max()) {
    error = "packed matrix trailer claims " + std::to_string(rows) + " x " + std::to_string(cols) +
            " elements of " + std::to_string(element_bytes) + " bytes, more than a stream of " +
            std::to_string(stream_bytes) + " bytes can hold";
    return false;
  }
  const std::uint64_t expected = elements * element_bytes;

  cv::Mat out(rows, cols, type);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    error = "zlib could not start inflating the packed matrix";
    return false;
  }
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(stream_bytes);
  z.next_out = out.ptr<Bytef>();
  z.avail_out = static_cast<uInt>(expected);
  const int status = inflate(&z, Z_FINISH);
  const uLong produced = z.total_out;
  const uInt left_over = z.avail_in;
  inflateEnd(&z);
  if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR ||
      status == Z_MEM_ERROR) {
    error = "packed matrix holds a corrupt zlib stream";
    return false;
  }
  if (status != Z_STREAM_END) {
    // Z_BUF_ERROR: either the input ran out before the stream's end, or the output is full
    // and the stream goes on.
    error = left_over == 0 ? std::string("packed matrix holds a truncated zlib stream")
                           : "packed matrix inflates to more than the " + std::to_string(expected) +
                                 " bytes its trailer gives";
    return false;
  }
  if (produced != expected) {
    error = "packed matrix inflates to " + std::to_string(produced) + " bytes, its trailer gives " +
            std::to_string(rows) + " x " + std::to_string(cols) + " of type " +
            std::to_string(type) + " (" + std::to_string(expected) + " bytes)";
    return false;
  }
  if (left_over != 0) {
    error = "packed matrix has " + std::to_string(left_over) +
            " bytes between the zlib stream and its trailer";
    return false;
  }
  matrix = out;
  return true;
}

}  // namespace zorvex_perception
