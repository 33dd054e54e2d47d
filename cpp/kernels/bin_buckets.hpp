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

#include "kernels/parallel_chunks.hpp"
#include "kernels/strided.hpp"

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

// The per-row passes below take a thread count (callers pass row_threads(n)): each thread handles
// one contiguous range of rows and the partial results are combined in range order, so every
// result is the same for any count.

// Bin ids of equal-width histogram bins searched one by one: bin i holds edges[i] <= v <
// edges[i + 1]; the last bin also holds v == edges.back() when `last_closed`. Values outside,
// and NaN, get -1. Requires strictly increasing edges (otherwise bins overlap and a value could
// belong to two of them, which a single id cannot express).
template <typename T>
std::vector<std::int32_t> histogram_bin_ids(StridedView<T> col, const std::vector<double>& edges,
                                            bool last_closed, unsigned threads = 1);

// Number of ids equal to each b in [0, k).
std::vector<std::size_t> count_ids(const std::vector<std::int32_t>& ids, std::size_t k,
                                   unsigned threads = 1);

// Counts of ids in [0, k) per contiguous chunk of rows, as the threaded passes split them.
struct ChunkCounts {
  std::size_t bins = 0;
  unsigned chunks = 1;
  std::vector<std::size_t> counts;  // chunk c's counts at [c * bins, (c + 1) * bins)

  std::vector<std::size_t> totals() const;
};
ChunkCounts count_ids_by_chunk(const std::vector<std::int32_t>& ids, std::size_t k,
                               unsigned threads = 1);

// One array to split by bin: `size` items of `item_size` bytes, `stride` bytes apart, and the
// start of each bin's output.
struct ScatterSource {
  const char* src = nullptr;
  std::ptrdiff_t size = 0;
  std::ptrdiff_t stride = 0;
  std::size_t item_size = 0;
  std::vector<char*> dst;
};

// scatter_by_id for several arrays in one pass over the ids, split into the chunks of `counts`
// (from count_ids_by_chunk on the same ids): chunk c writes its items of bin b after those of
// the chunks before it, so every bin's items are in ascending row order for any chunk count.
void scatter_by_id(const std::vector<std::int32_t>& ids, const ChunkCounts& counts,
                   const std::vector<ScatterSource>& sources);

// Copies element r of `src` (items of `item_size` bytes, `stride` bytes apart, `src_size`
// elements) to the next free slot of `dst[ids[r]]`, visiting rows in order: every bin's output
// holds its rows' items in ascending row order. Each `dst[b]` must have room for the count of b.
void scatter_by_id(const std::vector<std::int32_t>& ids, const char* src, std::ptrdiff_t src_size,
                   std::ptrdiff_t stride, std::size_t item_size, const std::vector<char*>& dst,
                   unsigned threads = 1);

// np.digitize(col, interior, right=False) for non-decreasing `interior`: the number of interior
// edges <= v, which is searchsorted(interior, v, side="right"); NaN sorts last. With `counts`,
// also the number of rows in each of the interior.size() + 1 bins per chunk of rows (the chunks
// of count_ids_by_chunk with the same thread count), from the same pass.
template <typename T>
std::vector<std::int32_t> digitize_ids(StridedView<T> col, const std::vector<double>& interior,
                                       unsigned threads = 1, ChunkCounts* counts = nullptr);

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

// The extremes one chunk of rows found: its first strict minimum and maximum with their rows, or
// its first NaN; lo_pos is -1 for a chunk without rows.
struct ExtremePart {
  double lo = 0.0;
  double hi = 0.0;
  std::ptrdiff_t lo_pos = -1;
  std::ptrdiff_t hi_pos = -1;
  std::ptrdiff_t nan_pos = -1;
};

// Combines chunk results given in row order (`count` parts, `step` apart) as one pass over all
// rows would: the first NaN wins, then the first strict minimum and maximum.
ExtremePositions fold_extreme_parts(const ExtremePart* parts, std::size_t count,
                                    std::size_t step = 1);

template <typename T>
ExtremePositions extreme_positions(StridedView<T> col, unsigned threads = 1) {
  ExtremePositions e;
  if (col.size == 0) return e;
  const auto n = static_cast<std::size_t>(col.size);
  const auto most = static_cast<unsigned>(std::min<std::size_t>(n, 64));
  threads = std::max(1u, std::min(threads, most));
  std::vector<ExtremePart> parts(threads);
  for_chunks(n, threads, [&](unsigned c, std::size_t begin, std::size_t end) {
    if (begin == end) return;
    ExtremePart& p = parts[c];
    // One pass; a new extreme is rare after the first rows, so the branches predict well.
    const auto first = static_cast<std::ptrdiff_t>(begin);
    double lo = static_cast<double>(col[first]);
    double hi = lo;
    std::ptrdiff_t lo_pos = first;
    std::ptrdiff_t hi_pos = first;
    std::ptrdiff_t nan_pos = std::isnan(lo) ? first : -1;
    for (auto i = first + 1; i < static_cast<std::ptrdiff_t>(end) && nan_pos < 0; ++i) {
      const double v = static_cast<double>(col[i]);
      if (v < lo) {
        lo = v;
        lo_pos = i;
      } else if (v > hi) {
        hi = v;
        hi_pos = i;
      } else if (v != v) {
        nan_pos = i;
      }
    }
    p = ExtremePart{lo, hi, lo_pos, hi_pos, nan_pos};
  });
  return fold_extreme_parts(parts.data(), parts.size());
}

// scatter_by_id(ids, counts, sources) that also finds, for each bin, extreme_positions of the
// first source's output for that bin, reading its items as float64: positions within the bin's
// output. Only for two sources of 8-byte items (a float64 column and its scores); otherwise
// `first_extremes` is left empty and the caller scans the outputs itself.
void scatter_by_id(const std::vector<std::int32_t>& ids, const ChunkCounts& counts,
                   const std::vector<ScatterSource>& sources,
                   std::vector<ExtremePositions>* first_extremes);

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
