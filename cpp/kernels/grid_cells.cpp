#include "kernels/grid_cells.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>

namespace velto {

namespace {

// NaN after every number: the order numpy's sorts and searches use.
bool less_nan_last(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace

double round_to_float32(double v) {
  if (!std::isfinite(v) || std::fabs(v) <= static_cast<double>(FLT_MAX)) {
    return static_cast<double>(static_cast<float>(v));
  }
  // Out of float range the C++ conversion is undefined; IEEE rounding gives FLT_MAX below the
  // halfway point to the next power of two (2^128 - 2^103) and infinity from it on.
  const double halfway = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  const double magnitude = std::fabs(v) >= halfway ? INFINITY : static_cast<double>(FLT_MAX);
  return std::copysign(magnitude, v);
}

std::vector<double> sorted_unique(std::vector<double> values) {
  std::sort(values.begin(), values.end(), less_nan_last);
  std::vector<double> out;
  out.reserve(values.size());
  for (double v : values) {
    if (out.empty()) {
      out.push_back(v);
    } else if (std::isnan(v)) {
      if (!std::isnan(out.back())) out.push_back(v);
    } else if (v != out.back()) {
      out.push_back(v);
    }
  }
  return out;
}

std::size_t search_left(const double* grid, std::size_t n, double v) {
  return static_cast<std::size_t>(std::lower_bound(grid, grid + n, v, less_nan_last) - grid);
}

std::size_t digitize_one(const double* interior, std::size_t n_interior, double v, bool right) {
  // lower_bound would put NaN first; numpy puts it after every bin in both modes.
  if (std::isnan(v)) return n_interior;
  const double* end = interior + n_interior;
  const double* pos = right ? std::lower_bound(interior, end, v, less_nan_last)
                            : std::upper_bound(interior, end, v, less_nan_last);
  return static_cast<std::size_t>(pos - interior);
}

CellRows group_by_cell(const std::vector<std::int64_t>& cells, std::size_t n_cells) {
  CellRows g;
  g.offsets.assign(n_cells + 1, 0);
  for (std::int64_t c : cells) {
    if (c < 0 || static_cast<std::size_t>(c) >= n_cells) {
      throw std::out_of_range("cell " + std::to_string(c) + " outside a grid of " +
                              std::to_string(n_cells) + " cells");
    }
    ++g.offsets[static_cast<std::size_t>(c) + 1];
  }
  for (std::size_t c = 0; c < n_cells; ++c) g.offsets[c + 1] += g.offsets[c];
  g.order.resize(cells.size());
  std::vector<Index> next(g.offsets.begin(), g.offsets.end() - 1);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    g.order[static_cast<std::size_t>(next[static_cast<std::size_t>(cells[i])]++)] =
        static_cast<Index>(i);
  }
  return g;
}

std::vector<double> cell_means(StridedView<double> values, const CellRows& groups) {
  const std::size_t n_cells = groups.offsets.size() - 1;
  std::vector<double> means(n_cells);
  std::vector<double> scratch;
  for (std::size_t c = 0; c < n_cells; ++c) {
    means[c] = gather_mean(values, groups.rows(c), groups.count(c), scratch);
  }
  return means;
}

CellStats cell_stats(StridedView<double> values, const std::vector<std::int64_t>& cells,
                     std::size_t n_cells, unsigned threads) {
  const std::size_t n = cells.size();
  if (n != static_cast<std::size_t>(values.size)) {
    throw std::invalid_argument("values and cells differ in length");
  }
  const unsigned chunks = std::max(1u, threads);
  // Per-chunk counts; a cell's rows from chunk t follow those of chunks before t, so the scatter
  // keeps every cell's rows in ascending order whatever the number of chunks.
  std::vector<std::vector<std::size_t>> slot(chunks, std::vector<std::size_t>(n_cells, 0));
  for_chunks(n, chunks, [&](unsigned t, std::size_t begin, std::size_t end) {
    std::vector<std::size_t>& count = slot[t];
    for (std::size_t i = begin; i < end; ++i) {
      const std::int64_t c = cells[i];
      if (c < 0 || static_cast<std::size_t>(c) >= n_cells) {
        throw std::out_of_range("cell " + std::to_string(c) + " outside a grid of " +
                                std::to_string(n_cells) + " cells");
      }
      ++count[static_cast<std::size_t>(c)];
    }
  });
  CellStats out;
  out.counts.assign(n_cells, 0);
  std::vector<std::size_t> segment(n_cells + 1, 0);
  std::size_t running = 0;
  for (std::size_t c = 0; c < n_cells; ++c) {
    segment[c] = running;
    for (unsigned t = 0; t < chunks; ++t) {
      const std::size_t k = slot[t][c];
      slot[t][c] = running;  // from here on: where chunk t writes its next row of cell c
      running += k;
    }
    out.counts[c] = static_cast<Index>(running - segment[c]);
  }
  segment[n_cells] = running;
  std::vector<double> sorted(n);
  for_chunks(n, chunks, [&](unsigned t, std::size_t begin, std::size_t end) {
    std::vector<std::size_t>& next = slot[t];
    for (std::size_t i = begin; i < end; ++i) {
      sorted[next[static_cast<std::size_t>(cells[i])]++] = values[static_cast<std::ptrdiff_t>(i)];
    }
  });
  out.means.resize(n_cells);
  for_chunks(n_cells, std::min<unsigned>(chunks, static_cast<unsigned>(std::max<std::size_t>(1, n_cells))),
             [&](unsigned, std::size_t begin, std::size_t end) {
               for (std::size_t c = begin; c < end; ++c) {
                 out.means[c] = numpy_mean(sorted.data() + segment[c], segment[c + 1] - segment[c]);
               }
             });
  return out;
}

}  // namespace velto
