#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "depthai-shared/common/TensorInfo.hpp"

namespace zorvex_dai_sim {

/// Layout of the model files ("blobs") the simulated camera accepts; all integers are 32-bit
/// little-endian:
///
///   [0, 52)   ELF32 identification; starts with 0x7f 'E' 'L' 'F', the rest is ignored
///   [52, 96)  header: magic kBlobMagic, file size in bytes, blob version major and minor,
///             shaves, memory slices, stage count, input count, output count, offset and size
///             of the tensor section
///   tensor section: per tensor (inputs first, then outputs): name length, name bytes, data type
///             (TensorInfo::DataType), storage order (TensorInfo::StorageOrder), number of
///             dimensions, the dimensions
///   anything after it (the network itself) is not interpreted.
///
/// Known blob versions (major.minor -> toolkit): 5.0 2020.3, 5.1 2020.4, 6.0 2021.1, 6.1 2021.2,
/// 6.2 2021.3, 7.0 2021.4, 7.1 2022.1.
constexpr std::uint32_t kBlobMagic = 0x2204;
constexpr std::size_t kElfHeaderSize = 52;
constexpr std::size_t kBlobHeaderSize = 11 * 4;

struct BlobTensor {
  std::string name;
  dai::TensorInfo::DataType dataType = dai::TensorInfo::DataType::FP16;
  dai::TensorInfo::StorageOrder order = dai::TensorInfo::StorageOrder::NCHW;
  std::vector<unsigned> dims;
};

struct BlobDescription {
  std::uint32_t versionMajor = 7;
  std::uint32_t versionMinor = 1;
  std::uint32_t numShaves = 6;
  std::uint32_t numSlices = 6;
  std::uint32_t stageCount = 1;
  std::vector<BlobTensor> inputs;
  std::vector<BlobTensor> outputs;
  /// Opaque bytes appended after the tensor section.
  std::vector<std::uint8_t> payload;
};

/// Serialises a model file in the layout above.
std::vector<std::uint8_t> write_blob(const BlobDescription& description);

}  // namespace zorvex_dai_sim
