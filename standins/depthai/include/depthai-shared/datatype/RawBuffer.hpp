#pragma once
#include <cstdint>
#include <vector>

#include "depthai-shared/common/Timestamp.hpp"
#include "depthai-shared/datatype/DatatypeEnum.hpp"

namespace dai {

/// Payload and metadata of a message as it crosses the link. `ts` is the host-synchronised time,
/// `tsDevice` the device's own monotonic clock.
struct RawBuffer {
  virtual ~RawBuffer() = default;
  std::vector<std::uint8_t> data;
  int64_t sequenceNum = 0;
  Timestamp ts = {};
  Timestamp tsDevice = {};
  virtual DatatypeEnum getType() const { return DatatypeEnum::Buffer; }
};

}  // namespace dai
