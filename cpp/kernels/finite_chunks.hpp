// Whether every value of a large float table is finite, its rows read by a few threads at once:
// each thread asks finite_scan.hpp's "all finite?" of its own block of rows. An entry check of a
// million-row matrix, label vector or model output then costs a fraction of a search.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "kernels/finite_scan.hpp"
#include "kernels/parallel_chunks.hpp"
#include "kernels/strided.hpp"

namespace velto {

namespace finite_detail {

// Whether n values of T, `stride` bytes apart, are all finite: one column of a wider table read in
// blocks without a branch per value, as span_all_finite reads a contiguous run.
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

// all_finite of one block of rows: a single column at any stride in blocks, else all_finite.
template <typename T>
bool block_all_finite(const TableView<T>& t) {
  if constexpr (kHasBits<T>) {
    if (t.cols == 1) return strided_all_finite<T>(t.data, t.rows, t.row_stride);
  }
  return all_finite(t);
}

}  // namespace finite_detail

// all_finite(table), with the rows split into `threads` ordered blocks. A table stored as one
// contiguous run (either order) is split as that run, so every block keeps the contiguous pass.
template <typename T>
bool all_finite_chunked(const TableView<T>& table, unsigned threads) {
  if (table.rows <= 0 || table.cols <= 0) return true;
  TableView<T> t = table;
  std::ptrdiff_t n = 0;
  if (finite_detail::contiguous(table, n)) {
    t = TableView<T>{table.data, n, 1, static_cast<std::ptrdiff_t>(sizeof(T)), 0};
  }
  const auto rows = static_cast<std::size_t>(t.rows);
  const unsigned chunks = usable_chunks(rows, threads);
  if (chunks <= 1) return finite_detail::block_all_finite(t);
  std::vector<char> finite(chunks, 1);
  for_chunks(rows, chunks, [&](unsigned c, std::size_t begin, std::size_t end) {
    const auto b = static_cast<std::ptrdiff_t>(begin);
    const TableView<T> part{t.data + b * t.row_stride, static_cast<std::ptrdiff_t>(end) - b, t.cols,
                            t.row_stride, t.col_stride};
    finite[c] = finite_detail::block_all_finite(part) ? 1 : 0;
  });
  for (const char f : finite) {
    if (f == 0) return false;
  }
  return true;
}

}  // namespace velto
