/*
 * Reproduces numpy's legacy normal draws. next_uniform builds a double in [0, 1) from two Mersenne
 * Twister words, and next runs the polar method, caching the second value of each accepted pair.
 * fill_standard_normal fills a buffer from a freshly seeded generator.
 */
#include "legacy_normal.hpp"

#include <cmath>
#include <stdexcept>

namespace velto {

double LegacyNormal::next_uniform() {
  // Drawn in two statements: the order of the two words is part of the sequence.
  const std::uint32_t a = static_cast<std::uint32_t>(mt_()) >> 5;
  const std::uint32_t b = static_cast<std::uint32_t>(mt_()) >> 6;
  // The 27-bit a times 2^26 plus the 26-bit b is a 53-bit integer, and dividing by 2^53 maps it
  // into [0, 1).
  return (a * 67108864.0 + b) / 9007199254740992.0;
}

double LegacyNormal::next() {
  if (has_cached_) {
    has_cached_ = false;
    return cached_;
  }
  double x1 = 0.0;
  double x2 = 0.0;
  double r2 = 0.0;
  do {
    x1 = 2.0 * next_uniform() - 1.0;
    x2 = 2.0 * next_uniform() - 1.0;
    r2 = x1 * x1 + x2 * x2;
  } while (r2 >= 1.0 || r2 == 0.0);
  // r2 == 0 was rejected above, so the log is finite.
  const double f = std::sqrt(-2.0 * std::log(r2) / r2);
  cached_ = f * x1;
  has_cached_ = true;
  return f * x2;
}

void fill_standard_normal(std::uint32_t seed, double* out, std::size_t count) {
  LegacyNormal gen(seed);
  for (std::size_t i = 0; i < count; ++i) out[i] = gen.next();
}

void check_normal_scale(double scale) {
  if (!std::isnan(scale) && std::signbit(scale)) throw std::invalid_argument("scale < 0");
}

}  // namespace velto
