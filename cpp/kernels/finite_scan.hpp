// Whether every value of a two-dimensional float table is finite (no NaN, no infinity), and how
// many values of a column are not, read in place through their strides with the one reading rule of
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

template <typename T>
std::size_t count_not_finite(const StridedView<T>& column) {
  std::size_t bad = 0;
  for (std::ptrdiff_t i = 0; i < column.size; ++i) bad += std::isfinite(column[i]) ? 0 : 1;
  return bad;
}

}  // namespace velto
