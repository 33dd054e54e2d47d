// The per-row arithmetic of a conformal prediction band on the residuals of a point model.
//
// Every value is read as a double and combined in the order numpy combines the arrays (float64,
// or int64/int32 promoted to float64 by numpy alike), so results equal numpy's to the last bit
// (no contraction into FMA: -ffp-contract=off). Rows are split over a few threads; each chunk
// writes its own output range, and uncovered rows are joined in chunk order, so results never
// depend on the thread count.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "kernels/parallel_chunks.hpp"
#include "kernels/strided.hpp"

namespace velto {

// np.maximum(a, b): NaN as soon as one side is NaN.
inline double numpy_maximum(double a, double b) {
  if (std::isnan(a)) return a;
  if (std::isnan(b)) return b;
  return a < b ? b : a;
}

namespace band_detail {
template <typename... V>
void require_rows(std::size_t n, const V&... views) {
  const bool ok = ((static_cast<std::size_t>(views.size) == n) && ...);
  if (!ok) throw std::invalid_argument("band arrays differ in length");
}
}  // namespace band_detail

namespace band_detail {
// Runs row(i) over [0, n) in chunks and returns how many of the values it computed are NaN or
// infinite, counted where they are made instead of in a second pass over the output.
template <typename Row>
std::size_t count_not_finite_rows(std::size_t n, Row&& row) {
  const unsigned chunks = row_threads(n);
  std::vector<std::size_t> bad(chunks, 0);
  for_chunks(n, chunks, [&](unsigned c, std::size_t begin, std::size_t end) {
    std::size_t count = 0;
    for (std::size_t i = begin; i < end; ++i) count += std::isfinite(row(i)) ? 0 : 1;
    bad[c] = count;
  });
  std::size_t total = 0;
  for (const std::size_t b : bad) total += b;
  return total;
}
}  // namespace band_detail

// out[i] = y[i] - pred[i] (the residual, label minus prediction). Returns how many residuals are
// NaN or infinite: finite labels and predictions far apart overflow to infinity.
template <typename Y, typename P>
std::size_t residuals(StridedView<Y> y, StridedView<P> pred, double* out) {
  const auto n = static_cast<std::size_t>(y.size);
  band_detail::require_rows(n, pred);
  return band_detail::count_not_finite_rows(n, [&](std::size_t i) {
    const auto r = static_cast<std::ptrdiff_t>(i);
    return out[i] = static_cast<double>(y[r]) - static_cast<double>(pred[r]);
  });
}

// Conformity scores of calibration rows: with r = y - pred, the larger of r - upper (how far the
// residual lies above the upper quantile prediction) and lower - r (how far below the lower one),
// negative inside the quantile band; NaN as np.maximum has it. Returns how many scores are NaN or
// infinite.
template <typename Y, typename P>
std::size_t conformity_scores(StridedView<Y> y, StridedView<P> pred, StridedView<double> lower,
                              StridedView<double> upper, double* out) {
  const auto n = static_cast<std::size_t>(y.size);
  band_detail::require_rows(n, pred, lower, upper);
  return band_detail::count_not_finite_rows(n, [&](std::size_t i) {
    const auto k = static_cast<std::ptrdiff_t>(i);
    const double r = static_cast<double>(y[k]) - static_cast<double>(pred[k]);
    return out[i] = numpy_maximum(r - upper[k], lower[k] - r);
  });
}

// The band of each row: low = (pred + lower) - q, up = (pred + upper) + q, in that order.
template <typename P>
void band_bounds(StridedView<P> pred, StridedView<double> lower, StridedView<double> upper,
                 double q, double* low, double* up) {
  const auto n = static_cast<std::size_t>(pred.size);
  band_detail::require_rows(n, lower, upper);
  for_chunks(n, row_threads(n), [&](unsigned, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto k = static_cast<std::ptrdiff_t>(i);
      const double p = static_cast<double>(pred[k]);
      up[i] = (p + upper[k]) + q;
      low[i] = (p + lower[k]) - q;
    }
  });
}

// Width of a band: up - low, 0 for an inverted band, NaN staying NaN.
inline double band_width(double low, double up) {
  const double d = up - low;
  if (std::isnan(d)) return d;
  return d < 0.0 ? 0.0 : d;
}

// Width of every row of a band.
inline void band_widths(StridedView<double> low, StridedView<double> up, double* width) {
  const auto n = static_cast<std::size_t>(low.size);
  band_detail::require_rows(n, up);
  for_chunks(n, row_threads(n), [&](unsigned, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto k = static_cast<std::ptrdiff_t>(i);
      width[i] = band_width(low[k], up[k]);
    }
  });
}

struct BandCheck {
  std::size_t covered = 0;       // rows with low <= y <= up
  std::vector<Index> uncovered;  // every other row (NaN included), ascending
};

// One pass over a band and its labels: the covered count, each row's width (when `width` is not
// null) and the uncovered rows (when `want_uncovered`). A row is covered iff low <= y <= up, so
// covered + uncovered = n and an inverted band covers nothing.
template <typename Y>
BandCheck check_band(StridedView<double> low, StridedView<double> up, StridedView<Y> y,
                     double* width, bool want_uncovered) {
  const auto n = static_cast<std::size_t>(low.size);
  band_detail::require_rows(n, up, y);
  const unsigned chunks = row_threads(n);
  std::vector<std::size_t> covered(chunks, 0);
  std::vector<std::vector<Index>> missed(chunks);
  for_chunks(n, chunks, [&](unsigned c, std::size_t begin, std::size_t end) {
    std::size_t count = 0;
    auto& miss = missed[c];
    for (std::size_t i = begin; i < end; ++i) {
      const auto k = static_cast<std::ptrdiff_t>(i);
      const double lo = low[k];
      const double hi = up[k];
      const double v = static_cast<double>(y[k]);
      const bool in = lo <= v && v <= hi;
      count += in ? 1 : 0;
      if (!in && want_uncovered) miss.push_back(static_cast<Index>(i));
      if (width != nullptr) width[i] = band_width(lo, hi);
    }
    covered[c] = count;
  });
  BandCheck out;
  std::size_t total_missed = 0;
  for (unsigned c = 0; c < chunks; ++c) {
    out.covered += covered[c];
    total_missed += missed[c].size();
  }
  out.uncovered.reserve(total_missed);
  for (const auto& part : missed) {
    out.uncovered.insert(out.uncovered.end(), part.begin(), part.end());
  }
  return out;
}

// The reference group of the distribution-shift view: ascending rows that are not listed in
// `uncovered`, or whose width is at least `threshold` (a NaN width never is). Positions outside
// [0, n) are std::out_of_range.
std::vector<Index> reference_rows(std::size_t n, StridedView<Index> uncovered,
                                  StridedView<double> width, double threshold);

}  // namespace velto
