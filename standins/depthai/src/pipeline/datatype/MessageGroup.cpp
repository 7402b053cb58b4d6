/*
 * Holds named messages in a hash map and measures how far apart in time they are. The spread comes
 * from the members' device timestamps, while the timestamp setters here stamp the group itself and
 * have no effect on it.
 */
#include "depthai/pipeline/datatype/MessageGroup.hpp"

#include <algorithm>
#include <limits>

namespace dai {

MessageGroup::MessageGroup() : MessageGroup(std::make_shared<RawMessageGroup>()) {}
MessageGroup::MessageGroup(std::shared_ptr<RawMessageGroup> ptr)
    : Buffer(std::move(ptr)), rawGrp(static_cast<RawMessageGroup&>(*raw)) {}

std::shared_ptr<RawBuffer> MessageGroup::serialize() const {
  return raw;
}

// Uses at(), so an unknown name throws std::out_of_range instead of inserting an empty entry.
std::shared_ptr<ADatatype> MessageGroup::operator[](const std::string& name) {
  return rawGrp.group.at(name);
}

// A second message under the same name replaces the first.
void MessageGroup::add(const std::string& name, const std::shared_ptr<ADatatype>& value) {
  rawGrp.group[name] = value;
}

std::unordered_map<std::string, std::shared_ptr<ADatatype>>::iterator MessageGroup::begin() {
  return rawGrp.group.begin();
}
std::unordered_map<std::string, std::shared_ptr<ADatatype>>::iterator MessageGroup::end() {
  return rawGrp.group.end();
}

int64_t MessageGroup::getIntervalNs() const {
  // The inverted start values let the first stamp set both ends. If no entry yields a stamp, hi
  // stays below lo and the result is 0.
  int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
  for (const auto& kv : rawGrp.group) {
    if (!kv.second) continue;
    const auto buffer = std::dynamic_pointer_cast<Buffer>(kv.second);
    if (!buffer) continue;
    const int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          buffer->getTimestampDevice().time_since_epoch())
                          .count();
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  }
  return hi >= lo ? hi - lo : 0;
}

// The limit is inclusive: stamps of 100, 130 and 160 ns are synced at a threshold of 60 but not at
// 59. A group with fewer than two stamped messages has interval 0.
bool MessageGroup::isSynced(int64_t thresholdNs) const {
  return getIntervalNs() <= thresholdNs;
}

// Counts null entries too, although getIntervalNs() skips them.
int64_t MessageGroup::getNumMessages() const {
  return static_cast<int64_t>(rawGrp.group.size());
}

// Names come in the map's iteration order, which is unspecified and can change after an insertion.
std::vector<std::string> MessageGroup::getMessageNames() const {
  std::vector<std::string> names;
  names.reserve(rawGrp.group.size());
  for (const auto& kv : rawGrp.group)
    names.push_back(kv.first);
  return names;
}

MessageGroup& MessageGroup::setTimestamp(std::chrono::steady_clock::time_point ts) {
  Buffer::setTimestamp(ts);
  return *this;
}
MessageGroup& MessageGroup::setTimestampDevice(std::chrono::steady_clock::time_point ts) {
  Buffer::setTimestampDevice(ts);
  return *this;
}
MessageGroup& MessageGroup::setSequenceNum(int64_t sequenceNum) {
  Buffer::setSequenceNum(sequenceNum);
  return *this;
}

}  // namespace dai
