// Split grids and the cells they cut: numpy-equal float32 rounding, distinct sorted grid points,
// `searchsorted(side="left")`, `digitize`, and the rows of every cell in one pass.
//
// A grid is an ascending array of points starting at -inf and ending at +inf; m + 1 points make m
// cells. The interior points (all but the two ends) are the bins of `digitize`. NaN is ordered
// after every number, as numpy sorts it, so a NaN value falls into the last cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pairwise_mean.hpp"
#include "strided.hpp"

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

template <typename T>
void digitize(StridedView<T> values, const double* interior, std::size_t n_interior, bool right,
              std::vector<std::int64_t>& cells) {
  cells.resize(static_cast<std::size_t>(values.size));
  for (std::ptrdiff_t i = 0; i < values.size; ++i) {
    cells[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(
        digitize_one(interior, n_interior, static_cast<double>(values[i]), right));
  }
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

template <typename T>
std::vector<double> cell_means_exact(StridedView<T> values, const CellRows& groups) {
  const std::size_t n_cells = groups.offsets.size() - 1;
  std::vector<double> means(n_cells);
  for (std::size_t c = 0; c < n_cells; ++c) {
    means[c] = gather_mean_exact(values, groups.rows(c), groups.count(c));
  }
  return means;
}

}  // namespace velto
