#ifndef ZORVEX_VIO_BASE_CHECK_HPP
#define ZORVEX_VIO_BASE_CHECK_HPP

namespace zorvex_vio::internal {

/// Prints "zorvex_vio: check failed at FILE:LINE: CONDITION" to standard error and aborts.
[[noreturn]] void check_failed(const char* file, int line, const char* condition);

}  // namespace zorvex_vio::internal

/// Aborts with the file, the line and the condition when `condition` is false. Only for
/// invariants the library keeps itself (a failure is a programming error, and the estimate
/// would be corrupted past it): outside input is checked before and refused with a Status, so
/// nothing a caller or a sensor sends reaches one of these. Kept in every build type.
#define ZORVEX_CHECK(condition)       \
  ((condition) ? static_cast<void>(0) \
               : ::zorvex_vio::internal::check_failed(__FILE__, __LINE__, #condition))

#endif  // ZORVEX_VIO_BASE_CHECK_HPP
