// Whether every value of a two-dimensional float table is finite (no NaN, no infinity), read in
// place through its strides with the one reading rule of strided.hpp, so a column of a packed or
// offset buffer is read safely whatever its alignment.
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

}  // namespace velto
