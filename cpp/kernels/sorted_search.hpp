// Searches of an ascending array of points, with numpy's rules: np.searchsorted(side="left") and
// np.digitize of one value, and the branch-free count that the per-row passes use. NaN is ordered
// after every number, as numpy sorts it.
#pragma once

#include <cstddef>

namespace velto {

// np.searchsorted(grid, v, side="left") on an ascending grid (NaN ordered last).
std::size_t search_left(const double* grid, std::size_t n, double v);

// np.digitize(v, interior, right): with right false the count of interior points <= v, with right
// true the count < v; NaN always gets n_interior.
std::size_t digitize_one(const double* interior, std::size_t n_interior, double v, bool right);

namespace detail {

// NaN after every number: the order numpy's sorts and searches use.
inline bool less_nan_last(double a, double b) {
  if (a != a) return false;
  if (b != b) return true;
  return a < b;
}

// Count of points p in interior[0, n) with p <= v (Right false) or p < v (Right true), v not NaN.
// The loop runs ceil(log2 n) times whatever v is and the step is a conditional move, so millions
// of values in no particular order cost no branch mispredictions.
template <bool Right>
inline std::size_t count_below(const double* interior, std::size_t n, double v) {
  if (n == 0) return 0;
  const double* base = interior;
  while (n > 1) {
    const std::size_t half = n / 2;
    const bool after = Right ? base[half] < v : base[half] <= v;
    base = after ? base + half : base;
    n -= half;
  }
  const bool after = Right ? *base < v : *base <= v;
  return static_cast<std::size_t>(base - interior) + (after ? 1 : 0);
}

}  // namespace detail

}  // namespace velto
