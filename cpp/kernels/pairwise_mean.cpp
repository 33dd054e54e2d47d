/*
 * Reproduces numpy's float64 pairwise summation and the means built on it. Runs longer than 128
 * values are halved at a multiple of 8. Runs of 128 or fewer are summed with eight interleaved
 * accumulators, plus a plain tail.
 */
#include "kernels/pairwise_mean.hpp"

#include <limits>

namespace velto {

double pairwise_sum(const double* a, std::size_t n) {
  if (n < 8) {
    // -0.0 keeps the sign of an all-negative-zero sum, as numpy does.
    double res = -0.0;
    for (std::size_t i = 0; i < n; ++i) res += a[i];
    return res;
  }
  if (n <= kPairwiseBlock) {
    double r[8];
    for (std::size_t j = 0; j < 8; ++j) r[j] = a[j];
    std::size_t i = 8;
    for (; i < n - (n % 8); i += 8) {
      for (std::size_t j = 0; j < 8; ++j) r[j] += a[i + j];
    }
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += a[i];
    return res;
  }
  std::size_t n2 = n / 2;
  // Example: n = 300 gives n2 = 150, rounded down to 144, so the halves hold 144 and 156 values.
  n2 -= n2 % 8;
  return pairwise_sum(a, n2) + pairwise_sum(a + n2, n - n2);
}

double numpy_mean(const double* a, std::size_t n) {
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  return (0.0 + pairwise_sum(a, n)) / static_cast<double>(n);
}

double gather_mean(StridedView<double> values, const Index* idx, std::size_t n,
                   std::vector<double>& scratch) {
  scratch.resize(n);
  for (std::size_t i = 0; i < n; ++i) scratch[i] = values[idx[i]];
  return numpy_mean(scratch.data(), n);
}

}  // namespace velto
