// Split grids and the cells they cut: numpy-equal float32 rounding, distinct sorted grid points,
// `searchsorted(side="left")`, `digitize`, and the rows of every cell in one pass.
//
// A grid is an ascending array of points starting at -inf and ending at +inf; m + 1 points make m
// cells. The interior points (all but the two ends) are the bins of `digitize`. NaN is ordered
// after every number, as numpy sorts it, so a NaN value falls into the last cell.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "kernels/pairwise_mean.hpp"
#include "kernels/parallel_chunks.hpp"
#include "kernels/strided.hpp"

namespace velto {

// The nearest float32 value, as np.float32(v) rounds it (overflow to +-inf, NaN kept), returned as
// a double.
double round_to_float32(double v);

// np.unique of `values`: ascending distinct values, NaNs collapsed into one last entry.
std::vector<double> sorted_unique(std::vector<double> values);

// np.searchsorted(grid, v, side="left") on an ascending grid (NaN ordered last).
std::size_t search_left(const double* grid, std::size_t n, double v);

// np.digitize(v, interior, right): with right false the count of interior points <= v, with right
// true the count < v; NaN always gets n_interior.
std::size_t digitize_one(const double* interior, std::size_t n_interior, double v, bool right);

namespace detail {

// Count of points p in interior[0, n) with p <= v (Right false) or p < v (Right true), v not NaN.
// The loop runs ceil(log2 n) times whatever v is and the step is a conditional move, so millions
// of values in no particular order cost no branch mispredictions.
template <bool Right>
inline std::size_t count_below(const double* interior, std::size_t n, double v) {
  if (n == 0) return 0;
  const double* base = interior;
  while (n > 1) {
    const std::size_t half = n / 2;
    const bool after = Right ? base[half] < v : base[half] <= v;
    base = after ? base + half : base;
    n -= half;
  }
  const bool after = Right ? *base < v : *base <= v;
  return static_cast<std::size_t>(base - interior) + (after ? 1 : 0);
}

template <bool Right, typename T>
void digitize_column(StridedView<T> values, const double* interior, std::size_t n_interior,
                     std::int64_t* cells) {
  // Eight searches advance together: each is a chain of dependent loads, and interleaving them
  // lets the processor overlap the chains.
  constexpr std::ptrdiff_t kLanes = 8;
  const std::ptrdiff_t n = values.size;
  std::ptrdiff_t i = 0;
  if (n_interior > 0) {
    for (; i + kLanes <= n; i += kLanes) {
      double v[kLanes];
      std::size_t base[kLanes];
      for (std::ptrdiff_t k = 0; k < kLanes; ++k) {
        v[k] = static_cast<double>(values[i + k]);
        base[k] = 0;
      }
      std::size_t len = n_interior;
      while (len > 1) {
        const std::size_t half = len / 2;
        for (std::ptrdiff_t k = 0; k < kLanes; ++k) {
          const double p = interior[base[k] + half];
          const bool after = Right ? p < v[k] : p <= v[k];
          base[k] = after ? base[k] + half : base[k];
        }
        len -= half;
      }
      for (std::ptrdiff_t k = 0; k < kLanes; ++k) {
        const double p = interior[base[k]];
        const bool after = Right ? p < v[k] : p <= v[k];
        // NaN compares false everywhere and would land in cell 0; numpy puts it last.
        cells[i + k] = static_cast<std::int64_t>(std::isnan(v[k]) ? n_interior
                                                                  : base[k] + (after ? 1 : 0));
      }
    }
  }
  for (; i < n; ++i) {
    const double v = static_cast<double>(values[i]);
    cells[i] = static_cast<std::int64_t>(
        std::isnan(v) ? n_interior : count_below<Right>(interior, n_interior, v));
  }
}

}  // namespace detail

// digitize_one for a whole column, on `threads` threads.
template <typename T>
void digitize(StridedView<T> values, const double* interior, std::size_t n_interior, bool right,
              std::vector<std::int64_t>& cells, unsigned threads = 1) {
  cells.resize(static_cast<std::size_t>(values.size));
  for_chunks(cells.size(), threads, [&](unsigned, std::size_t begin, std::size_t end) {
    const StridedView<T> part(values.data + static_cast<std::ptrdiff_t>(begin) * values.byte_stride,
                              static_cast<std::ptrdiff_t>(end - begin), values.byte_stride);
    if (right) {
      detail::digitize_column<true>(part, interior, n_interior, cells.data() + begin);
    } else {
      detail::digitize_column<false>(part, interior, n_interior, cells.data() + begin);
    }
  });
}

// Second axis of a two-feature grid: cells[i] becomes cells[i] * (n_interior + 1) plus the cell of
// values[i], the row-major number of the pair. `cells` holds the first axis' cells on entry.
template <typename T>
void digitize_second_axis(StridedView<T> values, const double* interior, std::size_t n_interior,
                          bool right, std::vector<std::int64_t>& cells, unsigned threads = 1) {
  if (cells.size() != static_cast<std::size_t>(values.size)) {
    throw std::invalid_argument("the two axes of a grid need columns of equal length");
  }
  const auto m = static_cast<std::int64_t>(n_interior + 1);
  // Each chunk numbers its pairs as soon as its second-axis cells are known, while they are
  // still in cache.
  for_chunks(cells.size(), threads, [&](unsigned, std::size_t begin, std::size_t end) {
    constexpr std::size_t kBlock = 4096;
    std::int64_t second[kBlock];
    for (std::size_t at = begin; at < end; at += kBlock) {
      const std::size_t len = std::min(kBlock, end - at);
      const StridedView<T> part(
          values.data + static_cast<std::ptrdiff_t>(at) * values.byte_stride,
          static_cast<std::ptrdiff_t>(len), values.byte_stride);
      if (right) {
        detail::digitize_column<true>(part, interior, n_interior, second);
      } else {
        detail::digitize_column<false>(part, interior, n_interior, second);
      }
      for (std::size_t i = 0; i < len; ++i) cells[at + i] = cells[at + i] * m + second[i];
    }
  });
}

// Rows grouped by cell with a stable counting sort: the rows of cell c are
// order[offsets[c] .. offsets[c + 1]), ascending. Throws std::out_of_range for a cell outside
// [0, n_cells).
struct CellRows {
  std::vector<Index> offsets;  // n_cells + 1 entries
  std::vector<Index> order;    // one per row

  std::size_t count(std::size_t cell) const {
    return static_cast<std::size_t>(offsets[cell + 1] - offsets[cell]);
  }
  const Index* rows(std::size_t cell) const { return order.data() + offsets[cell]; }
};

CellRows group_by_cell(const std::vector<std::int64_t>& cells, std::size_t n_cells);

// np.mean(values[rows of cell]) for every cell (NaN for an empty cell): pairwise sums for float64,
// exact sums for integer and boolean values.
std::vector<double> cell_means(StridedView<double> values, const CellRows& groups);

// Row count and np.mean of every cell (NaN when empty), for float64 values: one pass counts, one
// scatters each value into its cell's segment in row order, then each segment is summed pairwise.
// The scatter reads the values once, instead of once per cell.
struct CellStats {
  std::vector<Index> counts;
  std::vector<double> means;
  bool exact = true;  // false: integer sums left 2^53, callers take np.mean
};

CellStats cell_stats(StridedView<double> values, const std::vector<std::int64_t>& cells,
                     std::size_t n_cells, unsigned threads = 1);

// The same for integer and boolean values: exact per-cell sums in one pass.
template <typename T>
CellStats cell_stats_exact(StridedView<T> values, const std::vector<std::int64_t>& cells,
                           std::size_t n_cells) {
  if (cells.size() != static_cast<std::size_t>(values.size)) {
    throw std::invalid_argument("values and cells differ in length");
  }
  std::vector<ExactSum> sums(n_cells);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::int64_t c = cells[i];
    if (c < 0 || static_cast<std::size_t>(c) >= n_cells) {
      throw std::out_of_range("cell outside the grid");
    }
    sums[static_cast<std::size_t>(c)].add(values[static_cast<std::ptrdiff_t>(i)]);
  }
  CellStats out;
  out.counts.resize(n_cells);
  out.means.assign(n_cells, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t c = 0; c < n_cells; ++c) {
    out.counts[c] = static_cast<Index>(sums[c].count);
    out.exact = out.exact && sums[c].exact;
    if (sums[c].count > 0) out.means[c] = sums[c].mean();
  }
  return out;
}

}  // namespace velto
