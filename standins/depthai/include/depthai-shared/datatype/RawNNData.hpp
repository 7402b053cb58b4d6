#pragma once
#include <cstdint>
#include <vector>

#include "depthai-shared/common/TensorInfo.hpp"
#include "depthai-shared/datatype/RawBuffer.hpp"

namespace dai {

/// Network output: the tensors' descriptions; their bytes lie in `data` at each tensor's offset.
struct RawNNData : public RawBuffer {
  std::vector<TensorInfo> tensors;
  unsigned int batchSize = 0;
  DatatypeEnum getType() const override { return DatatypeEnum::NNData; }
};

}  // namespace dai
