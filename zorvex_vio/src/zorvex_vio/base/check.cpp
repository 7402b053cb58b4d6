/*
 * Reports a failed check on stderr with its source location and condition, then ends the process,
 * so neither overload returns to its caller.
 */
#include "zorvex_vio/base/check.hpp"

#include <cstdio>
#include <cstdlib>

namespace zorvex_vio::internal {

void check_failed(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "zorvex_vio: check failed at %s:%d: %s\n", file, line, condition);
  // abort() need not flush stdio buffers.
  std::fflush(stderr);
  std::abort();
}

void check_failed(const char* file, int line, const char* condition, const std::string& detail) {
  std::fprintf(stderr, "zorvex_vio: check failed at %s:%d: %s (%s)\n", file, line, condition,
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace zorvex_vio::internal
