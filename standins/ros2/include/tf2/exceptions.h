// Exceptions of tf2 lookups.
#ifndef ZORVEX_STANDIN_TF2_EXCEPTIONS_H
#define ZORVEX_STANDIN_TF2_EXCEPTIONS_H

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tf2 {

// Gives failed transform lookups both numeric codes and a family of exception types. The two stand
// side by side: the exceptions carry only a message, not one of these codes, so callers tell
// failures apart by the type they catch.
enum class TF2Error : std::uint8_t {
  TF2_NO_ERROR = 0,
  TF2_LOOKUP_ERROR = 1,
  TF2_CONNECTIVITY_ERROR = 2,
  TF2_EXTRAPOLATION_ERROR = 3,
  TF2_INVALID_ARGUMENT_ERROR = 4,
  TF2_TIMEOUT_ERROR = 5,
  TF2_TRANSFORM_ERROR = 6,
};

// Common base, so one handler can cover the whole family. Handlers for derived types must come
// before a handler for this one, or they are not reached.
class TransformException : public std::runtime_error {
 public:
  explicit TransformException(const std::string errorDescription)
      : std::runtime_error(errorDescription) {}
};

/// The frames are not connected in the tree.
class ConnectivityException : public TransformException {
 public:
  explicit ConnectivityException(const std::string errorDescription)
      : TransformException(errorDescription) {}
};

/// A frame is unknown.
class LookupException : public TransformException {
 public:
  explicit LookupException(const std::string errorDescription)
      : TransformException(errorDescription) {}
};

/// The requested time lies outside the cached data.
class ExtrapolationException : public TransformException {
 public:
  explicit ExtrapolationException(const std::string errorDescription)
      : TransformException(errorDescription) {}
};

// The request itself is malformed, for example an empty frame id.
class InvalidArgumentException : public TransformException {
 public:
  explicit InvalidArgumentException(const std::string errorDescription)
      : TransformException(errorDescription) {}
};

class TimeoutException : public TransformException {
 public:
  explicit TimeoutException(const std::string errorDescription)
      : TransformException(errorDescription) {}
};

}  // namespace tf2

#endif  // ZORVEX_STANDIN_TF2_EXCEPTIONS_H
