/*
 * Out-of-line mask kernels: narrowing a mask by a boolean flag column, listing the rows it keeps,
 * and finding the first position outside a table.
 */
#include "kernels/row_mask.hpp"

namespace velto {

void clear_unflagged(StridedView<bool> flags, std::vector<std::uint8_t>& mask) {
  if (static_cast<std::size_t>(flags.size) != mask.size()) {
    throw std::invalid_argument("clear_unflagged: the mask and the flags differ in length");
  }
  for (std::ptrdiff_t i = 0; i < flags.size; ++i) {
    // Each flag converts to 0 or 1, so the AND can only turn a kept row off, never back on.
    mask[static_cast<std::size_t>(i)] &= static_cast<std::uint8_t>(flags[i]);
  }
}

std::vector<Index> rows_inside(const std::vector<std::uint8_t>& mask) {
  std::vector<Index> rows;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i]) rows.push_back(static_cast<Index>(i));
  }
  return rows;
}

std::ptrdiff_t first_outside(const Index* rows, std::size_t count, Index n) {
  for (std::size_t k = 0; k < count; ++k) {
    if (rows[k] < 0 || rows[k] >= n) return static_cast<std::ptrdiff_t>(k);
  }
  return -1;
}

}  // namespace velto
