/*
 * Builds each split feature's grid axis from its rules' bound pairs, then the effect's dense value
 * table. split_axis optionally rounds the bounds to float32, merges them with both infinities into
 * distinct ascending points and locates each bound by a left search, giving per-rule cell ranges;
 * effect_table sizes a row-major array from those axes and adds each rule's value over its box.
 */
#include "kernels/split_grid.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "kernels/distinct_values.hpp"
#include "kernels/sorted_search.hpp"

namespace velto {

double round_to_float32(double v) {
  // NaN, infinities and in-range values convert directly; only finite values beyond FLT_MAX reach
  // the branch below.
  if (!std::isfinite(v) || std::fabs(v) <= static_cast<double>(FLT_MAX)) {
    return static_cast<double>(static_cast<float>(v));
  }
  // Out of float range the C++ conversion is undefined; IEEE rounding gives FLT_MAX below the
  // halfway point to the next power of two (2^128 - 2^103) and infinity from it on.
  const double halfway = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  const double magnitude = std::fabs(v) >= halfway ? INFINITY : static_cast<double>(FLT_MAX);
  return std::copysign(magnitude, v);
}

SplitAxis split_axis(const std::vector<double>& bounds, bool calibrate) {
  if (bounds.size() % 2 != 0) throw std::invalid_argument("split_axis: bounds come in pairs");
  std::vector<double> b = bounds;
  if (calibrate) {
    for (double& v : b) v = round_to_float32(v);
  }
  SplitAxis axis;
  std::vector<double> points = b;
  // With both infinities present every finite bound falls inside the grid: one rule [1, 3) gives
  // points -inf, 1, 3, inf, and its cells are [1, 2).
  points.push_back(std::numeric_limits<double>::infinity());
  points.push_back(-std::numeric_limits<double>::infinity());
  axis.points = sorted_unique(std::move(points));
  const std::size_t rules = b.size() / 2;
  axis.lo.resize(rules);
  axis.hi.resize(rules);
  for (std::size_t r = 0; r < rules; ++r) {
    axis.lo[r] = search_left(axis.points.data(), axis.points.size(), b[2 * r]);
    axis.hi[r] = search_left(axis.points.data(), axis.points.size(), b[2 * r + 1]);
  }
  return axis;
}

std::vector<double> effect_table(const std::vector<SplitAxis>& axes,
                                 const std::vector<double>& values) {
  const std::size_t dim = axes.size();
  // Row-major strides, each axis's cell count checked against what an array of doubles can hold.
  constexpr std::size_t kMostCells =
      static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(double);
  std::vector<std::size_t> stride(dim, 1);
  std::size_t n_cells = 1;
  // Strides are built from the last axis backwards, so the last axis varies fastest; the overflow
  // test divides before multiplying, and an axis with zero cells gives an empty table.
  for (std::size_t k = dim; k-- > 0;) {
    const std::size_t cells = axes[k].cells();
    if (axes[k].lo.size() != values.size() || axes[k].hi.size() != values.size()) {
      throw std::invalid_argument("effect_table: every axis needs one range per rule");
    }
    if (cells != 0 && n_cells > kMostCells / cells) {
      throw std::invalid_argument("the effect table of " + std::to_string(dim) +
                                  " split features has more cells than an array can hold");
    }
    stride[k] = n_cells;
    n_cells *= cells;
  }
  std::vector<double> table(n_cells, 0.0);
  std::vector<std::size_t> at(dim);
  for (std::size_t r = 0; r < values.size(); ++r) {
    bool empty = false;
    for (std::size_t k = 0; k < dim; ++k) {
      if (axes[k].hi[r] > axes[k].cells()) {
        throw std::out_of_range("effect_table: a rule's range lies beyond its axis");
      }
      empty = empty || axes[k].lo[r] >= axes[k].hi[r];
    }
    if (empty) continue;
    for (std::size_t k = 0; k < dim; ++k) at[k] = axes[k].lo[r];
    // Odometer over the box's cells; a table without axes has one cell.
    for (bool done = false; !done;) {
      std::size_t flat = 0;
      for (std::size_t k = 0; k < dim; ++k) flat += at[k] * stride[k];
      table[flat] += values[r];
      done = true;
      // The last axis advances first; an axis that reaches hi resets to lo and carries into the
      // one before, and the box is done once the first axis carries out. Ranges [1, 3) and [0, 2)
      // visit (1,0), (1,1), (2,0), (2,1).
      for (std::size_t k = dim; k-- > 0;) {
        if (++at[k] < axes[k].hi[r]) {
          done = false;
          break;
        }
        at[k] = axes[k].lo[r];
      }
    }
  }
  return table;
}

}  // namespace velto
