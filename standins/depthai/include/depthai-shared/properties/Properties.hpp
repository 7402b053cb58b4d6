#pragma once

namespace dai {

/// Base of every node's property record; the device reads them when the pipeline starts.
struct Properties {
  virtual ~Properties() = default;
};

}  // namespace dai
