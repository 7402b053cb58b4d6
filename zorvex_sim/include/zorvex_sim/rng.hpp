#ifndef ZORVEX_SIM_RNG_HPP
#define ZORVEX_SIM_RNG_HPP

#include <cmath>
#include <cstdint>

namespace zorvex_sim {

/// SplitMix64 step: a well-mixed 64-bit hash, used both to seed streams and to derive
/// per-pixel noise without keeping state.
inline std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

/// Uniform double in (0, 1) from 64 random bits (never exactly 0, so log() is safe).
inline double bits_to_unit(std::uint64_t bits) {
  return (static_cast<double>(bits >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

/// Small deterministic generator (xoshiro256**). Written out here rather than taken from
/// <random> so that a seed gives the same session on every standard library.
class Rng {
 public:
  /// `stream` separates independent sequences drawn from one user seed.
  explicit Rng(std::uint64_t seed, std::uint64_t stream = 0) {
    std::uint64_t x = seed ^ splitmix64(stream + 0x5a17ULL);
    for (auto& s : s_)
      s = x = splitmix64(x);
  }

  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  /// Uniform in (0, 1).
  double uniform() { return bits_to_unit(next()); }
  /// Uniform in (lo, hi).
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  /// Standard normal (Box-Muller, one value per call).
  double normal() {
    const double u1 = uniform();
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

}  // namespace zorvex_sim

#endif  // ZORVEX_SIM_RNG_HPP
