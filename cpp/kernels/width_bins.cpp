#include "kernels/width_bins.hpp"

#include <cmath>
#include <stdexcept>

namespace velto {

std::vector<double> float_bin_edges(double lo, double hi, std::size_t bins) {
  if (bins == 0) throw std::invalid_argument("float_bin_edges: at least one bin is needed");
  const double r = hi - lo;
  const double b = static_cast<double>(bins);
  std::vector<double> edges(bins + 1);
  bool overflow = false;
  for (std::size_t i = 0; i <= bins; ++i) {
    const double product = static_cast<double>(i) * r;
    overflow = overflow || std::isinf(product);
    edges[i] = lo + (product / b);
  }
  if (!overflow || !std::isfinite(r)) return edges;
  // A range near the largest double times a large bin number overflows double although every
  // edge lies inside the range: all edges are then taken in long double, whose wider exponent
  // holds the products, and each is rounded once to double.
  const long double wide_r = static_cast<long double>(r);
  const long double wide_b = static_cast<long double>(bins);
  for (std::size_t i = 0; i <= bins; ++i) {
    const long double e =
        static_cast<long double>(lo) + (static_cast<long double>(i) * wide_r) / wide_b;
    edges[i] = static_cast<double>(e);
  }
  return edges;
}

namespace {

// lo and hi of either integer type, widened: their difference is below 2^64.
std::vector<double> wide_bin_edges(__int128 lo, __int128 hi, std::size_t bins) {
  if (bins == 0) throw std::invalid_argument("integer_bin_edges: at least one bin is needed");
  if (hi < lo) throw std::invalid_argument("integer_bin_edges: hi below lo");
  const __int128 r = hi - lo;
  const double b = static_cast<double>(bins);
  const double base = static_cast<double>(lo);
  std::vector<double> edges(bins + 1);
  for (std::size_t i = 0; i <= bins; ++i) {
    // i < 2^31 and r < 2^64: the product fits in 128 bits; its conversion rounds once, as
    // numpy's conversion of the 64-bit product does while that product fits.
    const __int128 product = static_cast<__int128>(i) * r;
    edges[i] = base + (static_cast<double>(product) / b);
  }
  return edges;
}

}  // namespace

std::vector<double> integer_bin_edges(std::int64_t lo, std::int64_t hi, std::size_t bins) {
  return wide_bin_edges(lo, hi, bins);
}

std::vector<double> unsigned_bin_edges(std::uint64_t lo, std::uint64_t hi, std::size_t bins) {
  return wide_bin_edges(lo, hi, bins);
}

bool edges_finite_rising(const std::vector<double>& edges) {
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (!std::isfinite(edges[i])) return false;
    if (i > 0 && edges[i] < edges[i - 1]) return false;
  }
  return true;
}

}  // namespace velto
