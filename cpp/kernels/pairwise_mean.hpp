// Means that equal numpy's to the last bit.
//
// numpy sums float64 arrays pairwise (blocks of 8 accumulators up to 128 values, halving above);
// the weak tests compare means with `<=` against a threshold, so a different summation order
// could flip a decision. Integer and boolean scores are summed exactly (exact while partial sums
// stay below 2^53, as numpy's float64 accumulation is) and divided once.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "strided.hpp"

namespace velto {

// numpy's pairwise summation of `n` contiguous values (without the leading 0.0 of a reduction).
double pairwise_sum(const double* a, std::size_t n);

// np.mean of `n` contiguous float64 values; NaN for n == 0.
double numpy_mean(const double* a, std::size_t n);

// np.mean(values[idx]) for float64 values: gathers in the given order into `scratch`.
double gather_mean(StridedView<double> values, const Index* idx, std::size_t n,
                   std::vector<double>& scratch);

// np.mean(values[idx]) for integer or boolean values: exact sum, one division.
template <typename T>
double gather_mean_exact(StridedView<T> values, const Index* idx, std::size_t n) {
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  long long sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<long long>(values[idx[i]]);
  return static_cast<double>(sum) / static_cast<double>(n);
}

}  // namespace velto
