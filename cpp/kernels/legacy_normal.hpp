// The normal draws of numpy's legacy seeded generator (`np.random.RandomState(seed).normal`),
// reproduced bit for bit, so that a noise matrix drawn here equals the one a numpy
// implementation draws with the same seed.
//
// The generator is the 32-bit Mersenne Twister seeded as numpy seeds it from an integer (the
// reference initialisation, which std::mt19937 shares). A uniform double takes two words, the
// first one drawn supplying the high 27 bits; a normal comes from the polar method, which makes
// two values per accepted pair and hands out the second one on the next call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace velto {

class LegacyNormal {
 public:
  explicit LegacyNormal(std::uint32_t seed) : mt_(seed) {}

  // One standard normal value, the next one numpy's `standard_normal` would give.
  double next();

 private:
  double next_uniform();

  std::mt19937 mt_;
  bool has_cached_ = false;
  double cached_ = 0.0;
};

// `count` standard normal values of a fresh generator seeded with `seed`, in draw order (row by
// row for a matrix, as numpy fills one).
void fill_standard_normal(std::uint32_t seed, double* out, std::size_t count);

// numpy refuses a scale whose sign bit is set (negative values and -0.0) with this message; NaN
// passes.
void check_normal_scale(double scale);

}  // namespace velto
