// Whether every value of a float table is finite, with one more fast path than finite_scan.hpp's
// all_finite: a single column of a wider table (a searched feature, a label column of a frame),
// read through its stride in blocks without a branch per value, as a contiguous run is read.
#pragma once

#include <algorithm>
#include <cstddef>

#include "kernels/finite_scan.hpp"
#include "kernels/strided.hpp"

namespace velto {

namespace finite_detail {

// Whether n values of T, `stride` bytes apart, are all finite.
template <typename T>
bool strided_all_finite(const char* data, std::ptrdiff_t n, std::ptrdiff_t stride) {
  for (std::ptrdiff_t start = 0; start < n; start += kFiniteBlock) {
    const std::ptrdiff_t end = std::min(n, start + kFiniteBlock);
    typename Bits<T>::U acc = 0;
    for (std::ptrdiff_t i = start; i < end; ++i) acc |= flag_of<T>(data + i * stride);
    if (flagged<T>(acc)) return false;
  }
  return true;
}

}  // namespace finite_detail

// all_finite(table); a single column at any stride in blocks.
template <typename T>
bool all_finite_columns(const TableView<T>& table) {
  if constexpr (finite_detail::kHasBits<T>) {
    if (table.cols == 1 && table.rows > 0) {
      return finite_detail::strided_all_finite<T>(table.data, table.rows, table.row_stride);
    }
  }
  return all_finite(table);
}

}  // namespace velto
