#pragma once
#include <cstdint>
#include <vector>

#include "depthai-shared/common/Point2f.hpp"
#include "depthai-shared/datatype/RawBuffer.hpp"

namespace dai {

/// One tracked corner: pixel position in the tracked image, track id (never reused while the
/// tracker runs) and age in frames.
struct TrackedFeature {
  Point2f position;
  uint32_t id = 0;
  uint32_t age = 0;
  float harrisScore = 0.f;
  float trackingError = 0.f;
};

struct RawTrackedFeatures : public RawBuffer {
  std::vector<TrackedFeature> trackedFeatures;
  DatatypeEnum getType() const override { return DatatypeEnum::TrackedFeatures; }
};

}  // namespace dai
