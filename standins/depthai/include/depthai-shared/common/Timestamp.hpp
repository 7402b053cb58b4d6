#pragma once
#include <chrono>
#include <cstdint>

namespace dai {

/// Time as whole seconds and nanoseconds on a steady clock.
struct Timestamp {
  int64_t sec = 0, nsec = 0;
  std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration> get()
      const {
    using namespace std::chrono;
    return time_point<steady_clock, steady_clock::duration>{
        duration_cast<steady_clock::duration>(seconds(sec) + nanoseconds(nsec))};
  }
};

}  // namespace dai
