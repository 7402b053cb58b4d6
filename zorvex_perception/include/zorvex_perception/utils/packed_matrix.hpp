#ifndef ZORVEX_PERCEPTION_UTILS_PACKED_MATRIX_HPP
#define ZORVEX_PERCEPTION_UTILS_PACKED_MATRIX_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace zorvex_perception {

/// Packs a matrix the way RGB-D bundles carry descriptors: its element bytes, row after row, as
/// one zlib stream (compress2, level 0: stored, not compressed), followed by three int32 in the
/// machine's byte order: rows, columns, OpenCV type code (5 for CV_32FC1). The result holds
/// exactly the stream and those 12 bytes. An empty matrix gives an empty vector. Matrices of
/// more than two dimensions are refused with std::invalid_argument.
std::vector<std::uint8_t> pack_matrix(const cv::Mat& matrix);

/// Unpacks what pack_matrix wrote. Returns false and says why in `error` (leaving `matrix`
/// untouched) when the bytes are not such a pack: too short for the trailer, sizes or type code
/// in the trailer that are invalid, a zlib stream that is corrupt, truncated, followed by extra
/// bytes, or inflates to another number of bytes than rows x columns x element size. Never
/// reads outside [data, data + size) and never allocates more than the stream can inflate to.
bool unpack_matrix(const std::uint8_t* data, std::size_t size, cv::Mat& matrix, std::string& error);
inline bool unpack_matrix(const std::vector<std::uint8_t>& packed, cv::Mat& matrix,
                          std::string& error) {
  return unpack_matrix(packed.data(), packed.size(), matrix, error);
}

}  // namespace zorvex_perception

#endif  // ZORVEX_PERCEPTION_UTILS_PACKED_MATRIX_HPP
