// Equal-width bins over one feature's range, for the band width along that feature.
//
// With lo and hi the smallest and largest value (NaN ignored) and r = hi - lo, edge i is
// lo + ((i * r) / bins), i = 0 .. bins, computed in this order as numpy computes it for the
// column's type. Bin i holds e[i] < v <= e[i + 1]; bin 0 also holds v == e[0], so the smallest
// value counts. A value on an interior edge belongs to the lower bin; NaN lies in no bin.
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

// Edges of a float64 column, in double.
std::vector<double> float_bin_edges(double lo, double hi, std::size_t bins);

// Edges of an int64 column: the integer product i * (hi - lo), then true division by bins and
// + lo in double. numpy takes the product in 64 bits, which wraps for ranges near 2^63
// (nanosecond timestamps); it is taken exactly here, so the edges always rise.
std::vector<double> integer_bin_edges(std::int64_t lo, std::int64_t hi, std::size_t bins);

// Whether the edges can be searched: no NaN and never falling.
bool edges_searchable(const std::vector<double>& edges);

// The bin of every value (-1 for none), by binary search on searchable edges.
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
      // lies below v, so the bin is open at its lower edge.
      const auto it = std::lower_bound(edges.begin() + 1, edges.end(), v);
      ids[i] = it == edges.end() ? -1 : static_cast<std::int32_t>(it - edges.begin() - 1);
    }
  });
}

}  // namespace velto
