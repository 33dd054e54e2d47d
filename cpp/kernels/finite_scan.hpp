// Whether every value of a two-dimensional float table is finite (no NaN, no infinity), and how
// many values and rows are not, read in place through its strides with the one reading rule of
// strided.hpp, so a column of a packed or offset buffer is read safely whatever its alignment.
#pragma once

#include <cmath>
#include <cstddef>

#include "kernels/strided.hpp"

namespace velto {

template <typename T>
bool all_finite(const TableView<T>& table) {
  for (std::ptrdiff_t i = 0; i < table.rows; ++i) {
    for (std::ptrdiff_t j = 0; j < table.cols; ++j) {
      if (!std::isfinite(table.at(i, j))) return false;
    }
  }
  return true;
}

// The values of a table that are NaN, those that are infinite, and the rows holding either.
struct NonFiniteCount {
  std::ptrdiff_t nan = 0;
  std::ptrdiff_t inf = 0;
  std::ptrdiff_t rows = 0;
};

template <typename T>
NonFiniteCount count_non_finite(const TableView<T>& table) {
  NonFiniteCount c;
  for (std::ptrdiff_t i = 0; i < table.rows; ++i) {
    bool bad_row = false;
    for (std::ptrdiff_t j = 0; j < table.cols; ++j) {
      const T v = table.at(i, j);
      if (std::isnan(v)) {
        ++c.nan;
        bad_row = true;
      } else if (std::isinf(v)) {
        ++c.inf;
        bad_row = true;
      }
    }
    c.rows += bad_row ? 1 : 0;
  }
  return c;
}

// The rows of a table holding a value outside [lo, hi]; a NaN is outside every range.
template <typename T>
std::ptrdiff_t rows_outside(const TableView<T>& table, double lo, double hi) {
  std::ptrdiff_t n = 0;
  for (std::ptrdiff_t i = 0; i < table.rows; ++i) {
    for (std::ptrdiff_t j = 0; j < table.cols; ++j) {
      const double v = static_cast<double>(table.at(i, j));
      if (!(v >= lo && v <= hi)) {
        ++n;
        break;
      }
    }
  }
  return n;
}

}  // namespace velto
