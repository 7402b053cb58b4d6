#ifndef ZORVEX_VIO_BASE_CHECK_HPP
#define ZORVEX_VIO_BASE_CHECK_HPP

#include <string>

namespace zorvex_vio::internal {

/// Prints "zorvex_vio: check failed at FILE:LINE: CONDITION" to standard error and aborts.
[[noreturn]] void check_failed(const char* file, int line, const char* condition);
/// As above, with " (DETAIL)" after the condition.
[[noreturn]] void check_failed(const char* file, int line, const char* condition,
                               const std::string& detail);

}  // namespace zorvex_vio::internal

/// Aborts with the file, the line and the condition when `condition` is false. Only for
/// invariants the library keeps itself (a failure is a programming error, and the estimate
/// would be corrupted past it): outside input is checked before and refused with a Status, so
/// nothing a caller or a sensor sends reaches one of these. Kept in every build type.
#define ZORVEX_CHECK(condition)       \
  ((condition) ? static_cast<void>(0) \
               : ::zorvex_vio::internal::check_failed(__FILE__, __LINE__, #condition))

/// ZORVEX_CHECK that also prints `detail` (a string, built only when the check fails), for
/// an invariant whose condition alone does not say which value broke it.
#define ZORVEX_CHECK_MSG(condition, detail) \
  ((condition) ? static_cast<void>(0)       \
               : ::zorvex_vio::internal::check_failed(__FILE__, __LINE__, #condition, (detail)))

#endif  // ZORVEX_VIO_BASE_CHECK_HPP
