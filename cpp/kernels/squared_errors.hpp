// Per-row squared errors, out[i] = (y[i] - pred[i])^2: numpy's subtraction followed by its square,
// value for value (one rounding each, never contracted into a fused operation), in one pass
// without the intermediate array of differences.
#pragma once

#include <cstddef>

#include "kernels/parallel_chunks.hpp"
#include "kernels/strided.hpp"

namespace velto {

// `y` and `pred` hold `out`'s length of values each; rows are split over up to `threads` threads,
// and each row's value does not depend on the split.
inline void squared_errors(StridedView<double> y, StridedView<double> pred, double* out,
                           unsigned threads = 1) {
  const auto n = static_cast<std::size_t>(y.size);
  for_chunks(n, usable_chunks(n, threads), [&](unsigned, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto r = static_cast<std::ptrdiff_t>(i);
      const double d = y[r] - pred[r];
      out[i] = d * d;
    }
  });
}

}  // namespace velto
