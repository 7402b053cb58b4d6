#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

#include "depthai-shared/datatype/RawBuffer.hpp"
#include "depthai/pipeline/datatype/ADatatype.hpp"

namespace dai {

/// Message with a byte payload, a sequence number and two timestamps: getTimestamp() is the host
/// steady clock (dai::Clock) equivalent of getTimestampDevice(), the device's own clock.
class Buffer : public ADatatype {
  std::shared_ptr<dai::RawBuffer> serialize() const override;

 public:
  Buffer();
  explicit Buffer(std::shared_ptr<dai::RawBuffer> ptr);
  virtual ~Buffer() = default;

  /// The payload; a mutable reference even from a const message, as in the SDK.
  std::vector<std::uint8_t>& getData() const;
  void setData(const std::vector<std::uint8_t>& data);
  void setData(std::vector<std::uint8_t>&& data);

  std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration>
  getTimestamp() const;
  std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration>
  getTimestampDevice() const;
  int64_t getSequenceNum() const;

  Buffer& setTimestamp(
      std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration> ts);
  Buffer& setTimestampDevice(
      std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration> ts);
  Buffer& setSequenceNum(int64_t sequenceNum);
};

}  // namespace dai
