/*
 * Gives the text for status codes and whole statuses; a failed status reads as its code's text, a
 * colon and its detail.
 */
#include "zorvex_vio/base/status.hpp"

namespace zorvex_vio {

const char* to_string(StatusCode code) {
  switch (code) {
    case StatusCode::kOk:
      return "ok";
    case StatusCode::kInvalidInput:
      return "invalid input";
    case StatusCode::kOutOfOrder:
      return "out of order";
    case StatusCode::kNotReady:
      return "not ready";
    case StatusCode::kRefused:
      return "refused";
    case StatusCode::kNumericalFailure:
      return "numerical failure";
  }
  return "unknown status";
}

std::string Status::to_string() const {
  if (ok()) return "ok";
  // Needs the qualified name: a plain to_string here would find the member, not the function
  // above.
  return std::string(zorvex_vio::to_string(code_)) + ": " + detail_;
}

}  // namespace zorvex_vio
