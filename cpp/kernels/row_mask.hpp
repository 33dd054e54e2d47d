// A row mask narrowed one condition at a time (a slice given as a box of feature intervals), and
// the rows it keeps. A mask holds one byte per row: 1 while the row is inside, 0 once it is out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "kernels/interval_select.hpp"
#include "kernels/strided.hpp"

namespace velto {

// Clears the rows whose value in `col` lies outside `iv` (NaN is outside every interval). The
// mask holds one entry per value (std::invalid_argument).
template <typename T>
void clear_outside(StridedView<T> col, Interval iv, std::vector<std::uint8_t>& mask) {
  if (static_cast<std::size_t>(col.size) != mask.size()) {
    throw std::invalid_argument("clear_outside: the mask and the column differ in length");
  }
  for (std::ptrdiff_t i = 0; i < col.size; ++i) {
    mask[static_cast<std::size_t>(i)] &= static_cast<std::uint8_t>(iv.contains(col[i]));
  }
}

// Clears the rows whose flag is false; one flag per row (std::invalid_argument).
void clear_unflagged(StridedView<bool> flags, std::vector<std::uint8_t>& mask);

// The ascending positions of the rows still inside.
std::vector<Index> rows_inside(const std::vector<std::uint8_t>& mask);

// The first entry of `rows` that is not a row position of a table of `n` rows, or -1.
std::ptrdiff_t first_outside(const Index* rows, std::size_t count, Index n);

}  // namespace velto
