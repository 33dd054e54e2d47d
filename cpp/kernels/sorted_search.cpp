#include "kernels/sorted_search.hpp"

#include <algorithm>
#include <cmath>

namespace velto {

using detail::less_nan_last;

std::size_t search_left(const double* grid, std::size_t n, double v) {
  return static_cast<std::size_t>(std::lower_bound(grid, grid + n, v, less_nan_last) - grid);
}

std::size_t digitize_one(const double* interior, std::size_t n_interior, double v, bool right) {
  // lower_bound would put NaN first; numpy puts it after every bin in both modes.
  if (std::isnan(v)) return n_interior;
  const double* end = interior + n_interior;
  const double* pos = right ? std::lower_bound(interior, end, v, less_nan_last)
                            : std::upper_bound(interior, end, v, less_nan_last);
  return static_cast<std::size_t>(pos - interior);
}

}  // namespace velto
