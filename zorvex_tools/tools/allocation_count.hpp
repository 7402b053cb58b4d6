#ifndef ZORVEX_TOOLS_TOOLS_ALLOCATION_COUNT_HPP
#define ZORVEX_TOOLS_TOOLS_ALLOCATION_COUNT_HPP

#include <cstdint>

namespace zorvex_tools {

/// Heap allocations (malloc, calloc, realloc, the aligned forms, and operator new through them)
/// made by any thread of the process while counting is on. The program that links
/// allocation_count.cpp replaces the C allocator's entry points with counting ones that forward
/// to glibc's; elsewhere (other C libraries, sanitizer builds, which own the allocator) nothing is
/// counted and `available()` is false.
class AllocationCount {
 public:
  static bool available();
  /// Starts counting from zero.
  static void start();
  /// Stops counting and returns the allocations since `start()`.
  static std::uint64_t stop();
};

}  // namespace zorvex_tools

#endif  // ZORVEX_TOOLS_TOOLS_ALLOCATION_COUNT_HPP
