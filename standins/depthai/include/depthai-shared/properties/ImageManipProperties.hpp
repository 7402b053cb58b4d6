/*
 * Couples an image manipulation node's starting configuration with its mesh settings and output
 * buffers.
 */
#pragma once
#include <string>

#include "depthai-shared/datatype/RawImageManipConfig.hpp"
#include "depthai-shared/properties/Properties.hpp"

namespace dai {

struct ImageManipProperties : Properties {
  RawImageManipConfig initialConfig;
  std::string meshUri;
  int meshWidth = 0, meshHeight = 0;
  /// Bytes.
  int outputFrameSize = 1 * 1024 * 1024;
  // With the default outputFrameSize, four frames take 4 x 1 MiB = 4 MiB.
  int numFramesPool = 4;
};

}  // namespace dai
