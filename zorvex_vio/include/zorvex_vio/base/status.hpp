#ifndef ZORVEX_VIO_BASE_STATUS_HPP
#define ZORVEX_VIO_BASE_STATUS_HPP

#include <ios>
#include <sstream>
#include <string>
#include <utility>

namespace zorvex_vio {

/// Why an operation on outside input (a measurement, a recording, a configuration) did not
/// take effect.
enum class StatusCode {
  kOk,
  kInvalidInput,      ///< The input is malformed: wrong sizes, non-finite values, unknown ids.
  kOutOfOrder,        ///< The input is older than what was already taken.
  kNotReady,          ///< Too little data so far (for instance to initialize); try again later.
  kRefused,           ///< Well formed, but a test of it failed (a gate, a degenerate geometry).
  kNumericalFailure,  ///< A solver or factorization did not succeed.
};

/// Short name of a code, such as "invalid input".
const char* to_string(StatusCode code);

/// The outcome of an operation on outside input: ok, or a code with a human-readable detail
/// that says what failed. Converts to true when ok, so `if (!manager.feed(...))` reads as
/// before.
class [[nodiscard]] Status {
 public:
  /// Ok.
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(StatusCode code, std::string detail) {
    return Status(code, std::move(detail));
  }

  bool ok() const { return code_ == StatusCode::kOk; }
  explicit operator bool() const { return ok(); }
  StatusCode code() const { return code_; }
  /// What failed, for a log line; empty when ok.
  const std::string& detail() const { return detail_; }
  /// "ok", or "<code>: <detail>".
  std::string to_string() const;

 private:
  Status(StatusCode code, std::string detail) : code_(code), detail_(std::move(detail)) {}

  StatusCode code_ = StatusCode::kOk;
  std::string detail_;
};

/// Joins the parts of a status detail into one text, numbers with 4 significant digits.
template <typename... Parts>
std::string describe(const Parts&... parts) {
  std::ostringstream out;
  out.precision(4);
  (out << ... << parts);
  return out.str();
}

/// The same with numbers in fixed notation to `decimals` places (6: times in s to the
/// microsecond).
template <typename... Parts>
std::string describe_fixed(int decimals, const Parts&... parts) {
  std::ostringstream out;
  out << std::fixed;
  out.precision(decimals);
  (out << ... << parts);
  return out.str();
}

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_BASE_STATUS_HPP
