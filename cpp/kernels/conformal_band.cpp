/*
 * Builds the reference group of the distribution-shift view in two passes: listed positions are
 * flagged in a byte mask, then rows are scanned in ascending order.
 */
#include "conformal_band.hpp"

#include <string>

namespace velto {

std::vector<Index> reference_rows(std::size_t n, StridedView<Index> uncovered,
                                  StridedView<double> width, double threshold) {
  if (static_cast<std::size_t>(width.size) != n) {
    throw std::invalid_argument("reference_rows: one width per row is needed");
  }
  std::vector<std::uint8_t> missed(n, 0);
  for (std::ptrdiff_t k = 0; k < uncovered.size; ++k) {
    const Index r = uncovered[k];
    if (r < 0 || static_cast<std::size_t>(r) >= n) {
      throw std::out_of_range("uncovered row " + std::to_string(r) + " is outside the " +
                              std::to_string(n) + " test rows");
    }
    missed[static_cast<std::size_t>(r)] = 1;
  }
  std::vector<Index> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A NaN width fails `>=`, so a listed row with NaN width is dropped. Listing a row twice only
    // sets its flag again.
    if (!missed[i] || width[static_cast<std::ptrdiff_t>(i)] >= threshold) {
      rows.push_back(static_cast<Index>(i));
    }
  }
  return rows;
}

}  // namespace velto
