#include "width_bins.hpp"

#include <stdexcept>

namespace velto {

std::vector<double> float_bin_edges(double lo, double hi, std::size_t bins) {
  if (bins == 0) throw std::invalid_argument("float_bin_edges: at least one bin is needed");
  const double r = hi - lo;
  const double b = static_cast<double>(bins);
  std::vector<double> edges(bins + 1);
  for (std::size_t i = 0; i <= bins; ++i) {
    edges[i] = lo + ((static_cast<double>(i) * r) / b);
  }
  return edges;
}

std::vector<double> integer_bin_edges(std::int64_t lo, std::int64_t hi, std::size_t bins) {
  if (bins == 0) throw std::invalid_argument("integer_bin_edges: at least one bin is needed");
  if (hi < lo) throw std::invalid_argument("integer_bin_edges: hi below lo");
  const __int128 r = static_cast<__int128>(hi) - static_cast<__int128>(lo);
  const double b = static_cast<double>(bins);
  const double base = static_cast<double>(lo);
  std::vector<double> edges(bins + 1);
  for (std::size_t i = 0; i <= bins; ++i) {
    // i < 2^31 and r < 2^64: the product fits in 128 bits; its conversion rounds once, as
    // numpy's conversion of the int64 product does while that product fits.
    const __int128 product = static_cast<__int128>(i) * r;
    edges[i] = base + (static_cast<double>(product) / b);
  }
  return edges;
}

bool edges_searchable(const std::vector<double>& edges) {
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (std::isnan(edges[i])) return false;
    if (i > 0 && edges[i] < edges[i - 1]) return false;
  }
  return true;
}

}  // namespace velto
