/*
 * Names an outgoing stream and its limits; maxFpsLimit starts at -1, which is no real rate.
 */
#pragma once
#include <string>

#include "depthai-shared/properties/Properties.hpp"

namespace dai {

struct XLinkOutProperties : Properties {
  float maxFpsLimit = -1;
  std::string streamName;
  bool metadataOnly = false;
};

}  // namespace dai
