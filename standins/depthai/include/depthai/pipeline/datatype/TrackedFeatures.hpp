/*
 * Carries the features found in one image as a message, with the list open to direct reading and
 * editing.
 */
#pragma once
#include <vector>

#include "depthai-shared/datatype/RawTrackedFeatures.hpp"
#include "depthai/pipeline/datatype/Buffer.hpp"

namespace dai {

/// Output of the corner tracker for one image.
class TrackedFeatures : public Buffer {
  std::shared_ptr<RawBuffer> serialize() const override;
  RawTrackedFeatures& rawdata;

 public:
  TrackedFeatures();
  explicit TrackedFeatures(std::shared_ptr<RawTrackedFeatures> ptr);
  virtual ~TrackedFeatures() = default;

  // Declared after `rawdata`, so it is initialised after it. Being a reference, it lets edits
  // reach the referenced vector without a setter call.
  std::vector<TrackedFeature>& trackedFeatures;

  TrackedFeatures& setTimestamp(
      std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration> ts);
  TrackedFeatures& setTimestampDevice(
      std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration> ts);
  TrackedFeatures& setSequenceNum(int64_t sequenceNum);
};

}  // namespace dai
