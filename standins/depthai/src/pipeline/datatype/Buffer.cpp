/*
 * Gives a message its payload, two timestamps and a sequence number, all kept in the shared raw
 * object that the base class holds. Setters write into that object and return *this for chaining,
 * and getters read it back. serialize() hands out the same pointer instead of a copy, so later
 * changes to the message show in what was serialized.
 */
#include "depthai/pipeline/datatype/Buffer.hpp"

namespace dai {

namespace {
Timestamp to_timestamp(std::chrono::steady_clock::time_point tp) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  // Whole seconds and the remainder are stored apart: 1500000000 ns becomes sec 1 and nsec
  // 500000000.
  Timestamp t;
  t.sec = ns / 1000000000;
  t.nsec = ns % 1000000000;
  return t;
}
}  // namespace

// Argument order matters: with Buffer as parent any child passes, but with Buffer as child only
// Buffer itself does.
bool isDatatypeSubclassOf(DatatypeEnum parent, DatatypeEnum child) {
  // Every message kind derives directly from Buffer.
  return parent == child || parent == DatatypeEnum::Buffer;
}

Buffer::Buffer() : ADatatype(std::make_shared<RawBuffer>()) {}
Buffer::Buffer(std::shared_ptr<dai::RawBuffer> ptr) : ADatatype(std::move(ptr)) {}

std::shared_ptr<dai::RawBuffer> Buffer::serialize() const {
  return raw;
}

std::vector<std::uint8_t>& Buffer::getData() const {
  return raw->data;
}
void Buffer::setData(const std::vector<std::uint8_t>& data) {
  raw->data = data;
}
void Buffer::setData(std::vector<std::uint8_t>&& data) {
  raw->data = std::move(data);
}

std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration>
Buffer::getTimestamp() const {
  return raw->ts.get();
}
std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration>
Buffer::getTimestampDevice() const {
  return raw->tsDevice.get();
}
int64_t Buffer::getSequenceNum() const {
  return raw->sequenceNum;
}

Buffer& Buffer::setTimestamp(std::chrono::steady_clock::time_point ts) {
  raw->ts = to_timestamp(ts);
  return *this;
}
Buffer& Buffer::setTimestampDevice(std::chrono::steady_clock::time_point ts) {
  raw->tsDevice = to_timestamp(ts);
  return *this;
}
Buffer& Buffer::setSequenceNum(int64_t sequenceNum) {
  raw->sequenceNum = sequenceNum;
  return *this;
}

}  // namespace dai
