// Row selection by intervals and the column extremes that decide interval closure.
//
// An interval [lb, ub) holds v when lb <= v < ub; closed, [lb, ub], when v <= ub. NaN compares
// false with every bound and so lies in no interval. Values are compared in double, which is
// numpy's comparison for float64 and integer columns against numpy-scalar or Python-number bounds.
#pragma once

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "kernels/strided.hpp"

namespace velto {

struct Interval {
  double lb;
  double ub;
  bool closed;  // upper bound included

  template <typename T>
  bool contains(T raw) const {
    const double v = static_cast<double>(raw);
    return lb <= v && (closed ? v <= ub : v < ub);
  }
};

// Appends to `out` the ascending positions i of `col` with col[i] inside `iv`.
template <typename T>
void select_interval(StridedView<T> col, Interval iv, std::vector<Index>& out) {
  for (std::ptrdiff_t i = 0; i < col.size; ++i) {
    if (iv.contains(col[i])) out.push_back(static_cast<Index>(i));
  }
}

// Keeps, in order, the positions in `rows` whose value in `col` lies inside `iv`.
template <typename T>
void filter_interval(StridedView<T> col, Interval iv, std::vector<Index>& rows) {
  std::size_t kept = 0;
  for (Index r : rows) {
    if (iv.contains(col[r])) rows[kept++] = r;
  }
  rows.resize(kept);
}

// Largest and smallest value with np.max / np.min semantics: NaN as soon as one value is NaN.
// An empty column has no extreme; callers never reduce an empty selection.
template <typename T>
double column_max(StridedView<T> col) {
  double best = -std::numeric_limits<double>::infinity();
  for (std::ptrdiff_t i = 0; i < col.size; ++i) {
    const double v = static_cast<double>(col[i]);
    if (std::isnan(v)) return v;
    if (v > best) best = v;
  }
  return best;
}

template <typename T>
double column_min(StridedView<T> col) {
  double best = std::numeric_limits<double>::infinity();
  for (std::ptrdiff_t i = 0; i < col.size; ++i) {
    const double v = static_cast<double>(col[i]);
    if (std::isnan(v)) return v;
    if (v < best) best = v;
  }
  return best;
}

// Largest value of `col` over the positions `rows` (np.max of the subset); NaN propagates. The
// positions may come from another column, so each is checked (std::out_of_range).
template <typename T>
double subset_max(StridedView<T> col, const std::vector<Index>& rows) {
  double best = -std::numeric_limits<double>::infinity();
  for (Index r : rows) {
    if (r < 0 || r >= col.size) throw std::out_of_range("row position out of range");
    const double v = static_cast<double>(col[r]);
    if (std::isnan(v)) return v;
    if (v > best) best = v;
  }
  return best;
}

}  // namespace velto
