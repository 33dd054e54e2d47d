// Whether every value of a two-dimensional float array is finite (no NaN, no infinity), read in
// place through its strides. Values are loaded with memcpy, so a column of a packed or offset
// buffer is read safely whatever its alignment.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>

namespace velto {

template <typename T>
bool all_finite(const char* data, std::ptrdiff_t rows, std::ptrdiff_t cols,
                std::ptrdiff_t row_stride, std::ptrdiff_t col_stride) {
  for (std::ptrdiff_t i = 0; i < rows; ++i) {
    const char* row = data + i * row_stride;
    for (std::ptrdiff_t j = 0; j < cols; ++j) {
      T v;
      std::memcpy(&v, row + j * col_stride, sizeof(T));
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

}  // namespace velto
