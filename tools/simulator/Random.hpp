#ifndef SIMULATOR_RANDOM_HPP
#define SIMULATOR_RANDOM_HPP

// The simulator's one source of randomness: the same seed gives the same bytes on every machine.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace simulator {

  // splitmix64: tiny, fast and the same on every platform, unlike the
  // standard library's distributions.
  class Rng {
    uint64_t s;

  public:
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL) {}
    uint64_t next() {
      uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      return z ^ (z >> 31);
    }
    double uniform() { return (next() >> 11) * 0x1.0p-53; }
    uint64_t below(uint64_t n) { return next() % n; }
    bool chance(double p) { return uniform() < p; }
    // Near-normal from four uniforms: plain arithmetic keeps it bit-identical everywhere
    // (one draw per statement, since the order of operands is unspecified).
    double normal() {
      double sum = uniform();
      for (int k = 0; k < 3; k++) sum += uniform();
      return (sum - 2.0) * 1.7320508075688772;
    }
  };

  inline constexpr char BASES[] = "ACGT";

  inline std::string randomBases(Rng &rng, int len) {
    std::string s;
    for (int i = 0; i < len; i++) s += BASES[rng.below(4)];
    return s;
  }

  template <class T> void shuffle(std::vector<T> &v, Rng &rng) {
    for (size_t i = v.size(); i > 1; i--) std::swap(v[i - 1], v[rng.below(i)]);
  }

} // namespace simulator

#endif
