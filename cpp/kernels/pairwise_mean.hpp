// Means that equal numpy's to the last bit.
//
// numpy sums float64 arrays pairwise (blocks of 8 accumulators up to 128 values, halving above);
// the weak tests compare means with `<=` against a threshold, so a different summation order
// could flip a decision. Integer and boolean scores are summed exactly and divided once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/strided.hpp"

namespace velto {

// The largest block numpy sums with eight accumulators instead of halving further.
inline constexpr std::size_t kPairwiseBlock = 128;

// numpy's pairwise summation of `n` contiguous values (without the leading 0.0 of a reduction).
double pairwise_sum(const double* a, std::size_t n);

// np.mean of `n` contiguous float64 values; NaN for n == 0.
double numpy_mean(const double* a, std::size_t n);

// np.mean(values[idx]) for float64 values: gathers in the given order into `scratch`.
double gather_mean(StridedView<double> values, const Index* idx, std::size_t n,
                   std::vector<double>& scratch);

// Integer and boolean values: an exact running sum, which equals numpy's float64 accumulation
// while every partial sum stays within 2^53. Past that `exact` turns false and callers take
// np.mean itself; this also keeps the 64-bit sum from overflowing.
inline constexpr std::int64_t kExactLimit = std::int64_t{1} << 53;

struct ExactSum {
  std::int64_t sum = 0;
  std::size_t count = 0;
  bool exact = true;

  template <typename S>
  void add(S raw) {
    ++count;
    if (!exact) return;
    const auto v = static_cast<std::int64_t>(raw);
    if (v > kExactLimit || v < -kExactLimit) {
      exact = false;
      return;
    }
    sum += v;  // both terms within 2^53: no overflow
    if (sum > kExactLimit || sum < -kExactLimit) exact = false;
  }
  // The mean; meaningful only while `exact` and count > 0.
  double mean() const { return static_cast<double>(sum) / static_cast<double>(count); }
};

}  // namespace velto
