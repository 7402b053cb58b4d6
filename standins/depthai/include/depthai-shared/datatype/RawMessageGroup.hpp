/*
 * A message made of other messages, looked up by name; ADatatype needs just a forward declaration
 * because shared_ptr accepts an incomplete type.
 */
#pragma once
#include <memory>
#include <string>
#include <unordered_map>

#include "depthai-shared/datatype/RawBuffer.hpp"

namespace dai {

class ADatatype;

/// Named messages that belong together.
struct RawMessageGroup : public RawBuffer {
  // Copying the record copies the pointers, so both copies refer to the same member messages.
  std::unordered_map<std::string, std::shared_ptr<ADatatype>> group;
  DatatypeEnum getType() const override { return DatatypeEnum::MessageGroup; }
};

}  // namespace dai
