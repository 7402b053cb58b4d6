#pragma once
#include <memory>

#include "depthai-shared/datatype/RawBuffer.hpp"

namespace dai {

/// Base of every message that flows through a pipeline or a device queue.
class ADatatype {
 protected:
  std::shared_ptr<RawBuffer> raw;

 public:
  explicit ADatatype(std::shared_ptr<RawBuffer> r) : raw(std::move(r)) {}
  virtual ~ADatatype() = default;
  virtual std::shared_ptr<dai::RawBuffer> serialize() const = 0;
  std::shared_ptr<RawBuffer> getRaw() const { return raw; }
};

}  // namespace dai
