/*
 * Sorts its copy of the values, then keeps each value unlike the last one kept; -0.0 and 0.0
 * compare equal, so they merge.
 */
#include "kernels/distinct_values.hpp"

#include <algorithm>
#include <cmath>

#include "kernels/sorted_search.hpp"

namespace velto {

using detail::less_nan_last;

std::vector<double> sorted_unique(std::vector<double> values) {
  std::sort(values.begin(), values.end(), less_nan_last);
  std::vector<double> out;
  out.reserve(values.size());
  for (double v : values) {
    if (out.empty()) {
      out.push_back(v);
    } else if (std::isnan(v)) {
      // NaN equals nothing, so this check keeps adjacent NaNs as one entry.
      if (!std::isnan(out.back())) out.push_back(v);
    } else if (v != out.back()) {
      out.push_back(v);
    }
  }
  return out;
}

}  // namespace velto
