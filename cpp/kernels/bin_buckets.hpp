// Rows grouped by bin in one pass: the per-bin work of the interval searches.
//
// A search over k bins would otherwise select each bin's rows with its own pass over the column.
// Here every row gets its bin number once, by binary search on the edges, and a stable counting
// sort groups the rows bin by bin, each bin's rows in ascending row order (the order in which
// numpy's `where` returns them, which the numpy-exact means need).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "strided.hpp"

namespace velto {

// Rows of bin b are rows[offsets[b] .. offsets[b + 1]), ascending. Rows in no bin are left out.
struct BinBuckets {
  std::vector<Index> offsets;
  std::vector<Index> rows;

  std::size_t bins() const { return offsets.empty() ? 0 : offsets.size() - 1; }
  std::size_t count(std::size_t b) const {
    return static_cast<std::size_t>(offsets.at(b + 1) - offsets.at(b));
  }
  const Index* begin(std::size_t b) const { return rows.data() + offsets.at(b); }
};

// Groups positions by their id in [0, k); ids outside that range (-1 for "no bin") are dropped.
BinBuckets bucket_by_id(const std::vector<std::int32_t>& ids, std::size_t k);

// True when every edge is larger than the one before (and none is NaN).
bool strictly_increasing(const std::vector<double>& edges);

// Bin ids of equal-width histogram bins searched one by one: bin i holds edges[i] <= v <
// edges[i + 1]; the last bin also holds v == edges.back() when `last_closed`. Values outside,
// and NaN, get -1. Requires strictly increasing edges (otherwise bins overlap and a value could
// belong to two of them, which a single id cannot express).
template <typename T>
std::vector<std::int32_t> histogram_bin_ids(StridedView<T> col, const std::vector<double>& edges,
                                            bool last_closed);

// Number of ids equal to each b in [0, k).
std::vector<std::size_t> count_ids(const std::vector<std::int32_t>& ids, std::size_t k);

// Copies element r of `src` (items of `item_size` bytes, `stride` bytes apart, `src_size`
// elements) to the next free slot of `dst[ids[r]]`, visiting rows in order: every bin's output
// holds its rows' items in ascending row order. Each `dst[b]` must have room for the count of b.
void scatter_by_id(const std::vector<std::int32_t>& ids, const char* src, std::ptrdiff_t src_size,
                   std::ptrdiff_t stride, std::size_t item_size, const std::vector<char*>& dst);

// np.digitize(col, interior, right=False) for non-decreasing `interior`: the number of interior
// edges <= v, which is searchsorted(interior, v, side="right"); NaN sorts last.
template <typename T>
std::vector<std::int32_t> digitize_ids(StridedView<T> col, const std::vector<double>& interior);

// len(np.unique(col)) when it is at most `cap`, else cap + 1: the searches only need
// min(n_bins, distinct), so the scan stops at the first value beyond the cap. Values are compared
// in their own type (int64 values that share a double stay distinct, as in numpy); all NaNs count
// as one value and -0.0 equals 0.0, as numpy's unique has it.
template <typename T>
std::size_t distinct_count_capped(StridedView<T> col, std::size_t cap) {
  if constexpr (std::is_floating_point_v<T>) {
    std::unordered_set<double> seen;
    bool nan_seen = false;
    for (std::ptrdiff_t i = 0; i < col.size; ++i) {
      const double v = static_cast<double>(col[i]);
      if (std::isnan(v)) {
        nan_seen = true;
      } else {
        seen.insert(v == 0.0 ? 0.0 : v);
      }
      if (seen.size() + (nan_seen ? 1 : 0) > cap) return cap + 1;
    }
    return seen.size() + (nan_seen ? 1 : 0);
  } else {
    std::unordered_set<std::int64_t> seen;
    for (std::ptrdiff_t i = 0; i < col.size; ++i) {
      seen.insert(static_cast<std::int64_t>(col[i]));
      if (seen.size() > cap) return cap + 1;
    }
    return seen.size();
  }
}

// Positions of np.argmin / np.argmax: the first extreme, or the first NaN when there is one.
// -1 for an empty column (numpy raises there; callers let numpy do so).
struct ExtremePositions {
  std::ptrdiff_t min_pos = -1;
  std::ptrdiff_t max_pos = -1;
};

template <typename T>
ExtremePositions extreme_positions(StridedView<T> col) {
  ExtremePositions e;
  if (col.size == 0) return e;
  // One pass; a new extreme is rare after the first rows, so the branches predict well.
  double lo = static_cast<double>(col[0]);
  double hi = lo;
  e.min_pos = 0;
  e.max_pos = 0;
  bool nan = std::isnan(lo);
  for (std::ptrdiff_t i = 1; i < col.size && !nan; ++i) {
    const double v = static_cast<double>(col[i]);
    if (v < lo) {
      lo = v;
      e.min_pos = i;
    } else if (v > hi) {
      hi = v;
      e.max_pos = i;
    } else if (v != v) {
      nan = true;
      e.min_pos = i;
    }
  }
  if (nan) e.max_pos = e.min_pos;
  return e;
}

// Number of values with lb <= v < ub (v <= ub when `closed`); NaN is never counted.
template <typename T>
std::size_t count_in_interval(StridedView<T> col, double lb, double ub, bool closed) {
  std::size_t n = 0;
  for (std::ptrdiff_t i = 0; i < col.size; ++i) {
    const double v = static_cast<double>(col[i]);
    // Bitwise, not short-circuit: random data would make a branch mispredict at every row.
    n += static_cast<std::size_t>((lb <= v) & (closed ? v <= ub : v < ub));
  }
  return n;
}

// Ascending positions of the values with lb <= v < ub (v <= ub when `closed`), as numpy's
// where((lb <= x) & (x < ub)) gives them; NaN is never selected.
template <typename T>
std::vector<Index> select_in_interval(StridedView<T> col, double lb, double ub, bool closed) {
  std::vector<Index> out(static_cast<std::size_t>(col.size));
  std::size_t n = 0;
  for (std::ptrdiff_t i = 0; i < col.size; ++i) {
    const double v = static_cast<double>(col[i]);
    out[n] = static_cast<Index>(i);
    n += static_cast<std::size_t>((lb <= v) & (closed ? v <= ub : v < ub));
  }
  out.resize(n);
  return out;
}

}  // namespace velto
