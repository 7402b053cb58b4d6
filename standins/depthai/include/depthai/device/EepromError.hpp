#pragma once
#include <stdexcept>

namespace dai {

/// Reading or writing the calibration memory failed.
struct EepromError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace dai
