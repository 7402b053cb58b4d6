/*
 * Pairs the tracker's starting configuration with the shaves and memory slices set aside for it,
 * one of each by default.
 */
#pragma once
#include <cstdint>

#include "depthai-shared/datatype/RawFeatureTrackerConfig.hpp"
#include "depthai-shared/properties/Properties.hpp"

namespace dai {

struct FeatureTrackerProperties : Properties {
  RawFeatureTrackerConfig initialConfig;
  std::int32_t numShaves = 1;
  std::int32_t numMemorySlices = 1;
};

}  // namespace dai
