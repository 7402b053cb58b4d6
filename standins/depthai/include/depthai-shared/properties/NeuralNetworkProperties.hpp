/*
 * Names the network blob a node loads and the frames and threads it gets.
 */
#pragma once
#include <cstdint>
#include <string>

#include "depthai-shared/properties/Properties.hpp"
#include "tl/optional.hpp"

namespace dai {

struct NeuralNetworkProperties : Properties {
  // Empty until a size is set, which stays distinct from a size of 0.
  tl::optional<std::uint32_t> blobSize;
  std::string blobUri;
  std::uint32_t numFrames = 8;
  /// 0 = chosen by the device.
  std::uint32_t numThreads = 0;
  std::uint32_t numNCEPerThread = 0;
};

}  // namespace dai
