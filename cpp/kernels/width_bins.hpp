// Equal-width bins over one feature's range, for the band width along that feature.
//
// With lo and hi the smallest and largest value (NaN ignored) and r = hi - lo, edge i is
// lo + ((i * r) / bins), i = 0 .. bins, computed in this order as numpy computes it for the
// column's type. Bin i holds e[i] < v <= e[i + 1]; bin 0 also holds v == e[0], so the smallest
// value counts, and the last bin every value above its lower edge, so the largest value counts
// even where the computed last edge rounds below it. A value on an interior edge belongs to the
// lower bin; NaN lies in no bin.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "kernels/parallel_chunks.hpp"
#include "kernels/strided.hpp"

namespace velto {

template <typename T>
struct NanExtremes {
  T lo{};
  T hi{};
  bool any = false;  // false: no value, or every value NaN
};

// Smallest and largest value, ignoring NaN (np.nanmin / np.nanmax, without their warning for a
// column without numbers).
template <typename T>
NanExtremes<T> nan_extremes(StridedView<T> v) {
  NanExtremes<T> out;
  for (std::ptrdiff_t i = 0; i < v.size; ++i) {
    const T x = v[i];
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(x)) continue;
    }
    if (!out.any) {
      out.lo = out.hi = x;
      out.any = true;
    } else {
      if (x < out.lo) out.lo = x;
      if (x > out.hi) out.hi = x;
    }
  }
  return out;
}

// Edges of a float64 column, in double. Where the products i * r overflow double while r itself
// is finite, every edge is taken in long double instead (finite and rising wherever long double
// has a wider exponent than double, as on x86-64). A range r beyond double gives edges of NaN
// and infinity: callers refuse it.
std::vector<double> float_bin_edges(double lo, double hi, std::size_t bins);

// Whether every edge is a finite number and none falls below the one before.
bool edges_finite_rising(const std::vector<double>& edges);

// Edges of an int64 (or, unsigned, a uint64) column: the integer product i * (hi - lo), then true
// division by bins and + lo in double. numpy takes the product in 64 bits, which wraps for ranges
// near 2^63 (nanosecond timestamps) and 2^64; it is taken exactly here, so the edges always rise.
std::vector<double> integer_bin_edges(std::int64_t lo, std::int64_t hi, std::size_t bins);
std::vector<double> unsigned_bin_edges(std::uint64_t lo, std::uint64_t hi, std::size_t bins);

// The bin of every value (-1 for NaN and values below the first edge), by binary search on
// finite, rising edges.
template <typename T>
void edge_bins(StridedView<T> values, const std::vector<double>& edges, std::int32_t* ids) {
  if (edges.size() < 2) throw std::invalid_argument("edge_bins: at least one bin is needed");
  if (edges.size() - 1 > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::invalid_argument("edge_bins: too many bins");
  }
  const auto n = static_cast<std::size_t>(values.size);
  const double first = edges.front();
  for_chunks(n, row_threads(n), [&](unsigned, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const double v = static_cast<double>(values[static_cast<std::ptrdiff_t>(i)]);
      if (!(v >= first)) {  // below the range, or NaN
        ids[i] = -1;
        continue;
      }
      // The first upper edge at or above v closes v's bin; every earlier upper edge
      // lies below v, so the bin is open at its lower edge. Above every upper edge, v lies
      // above the last bin's lower edge: the last bin holds it.
      const auto last = edges.end() - 1;
      const auto it = std::lower_bound(edges.begin() + 1, last, v);
      ids[i] = static_cast<std::int32_t>(it - edges.begin() - 1);
    }
  });
}

}  // namespace velto
