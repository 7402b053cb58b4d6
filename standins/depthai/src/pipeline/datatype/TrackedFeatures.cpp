/*
 * Wraps a raw list of tracked features, with the stamp setters forwarded to Buffer but returning
 * this type for chaining.
 */
#include "depthai/pipeline/datatype/TrackedFeatures.hpp"

namespace dai {

TrackedFeatures::TrackedFeatures() : TrackedFeatures(std::make_shared<RawTrackedFeatures>()) {}
// trackedFeatures is initialised from rawdata, so rawdata has to be declared before it in the
// class: members are initialised in declaration order.
TrackedFeatures::TrackedFeatures(std::shared_ptr<RawTrackedFeatures> ptr)
    : Buffer(std::move(ptr)),
      rawdata(static_cast<RawTrackedFeatures&>(*raw)),
      trackedFeatures(rawdata.trackedFeatures) {}

std::shared_ptr<RawBuffer> TrackedFeatures::serialize() const {
  return raw;
}

TrackedFeatures& TrackedFeatures::setTimestamp(std::chrono::steady_clock::time_point ts) {
  Buffer::setTimestamp(ts);
  return *this;
}
TrackedFeatures& TrackedFeatures::setTimestampDevice(std::chrono::steady_clock::time_point ts) {
  Buffer::setTimestampDevice(ts);
  return *this;
}
TrackedFeatures& TrackedFeatures::setSequenceNum(int64_t sequenceNum) {
  Buffer::setSequenceNum(sequenceNum);
  return *this;
}

}  // namespace dai
