// Counting distinct values with an early stop, for bin counts of the form min(distinct, cap).
#pragma once

#include <cmath>
#include <cstddef>
#include <unordered_set>

#include "strided.hpp"

namespace velto {

// The number of distinct values of `col` as np.unique counts them (all NaNs are one value, -0.0
// equals 0.0), but stops as soon as `cap` values were seen and then returns `cap`. A cap of 0 or
// less returns 0 without reading the column.
template <typename T>
std::ptrdiff_t distinct_count_capped(StridedView<T> col, std::ptrdiff_t cap) {
  if (cap <= 0) return 0;
  std::unordered_set<double> seen;
  bool nan_seen = false;
  std::ptrdiff_t count = 0;
  for (std::ptrdiff_t i = 0; i < col.size && count < cap; ++i) {
    double v = static_cast<double>(col[i]);
    if (std::isnan(v)) {
      if (!nan_seen) ++count;
      nan_seen = true;
      continue;
    }
    if (v == 0.0) v = 0.0;  // one key for both zeros
    if (seen.insert(v).second) ++count;
  }
  return count;
}

}  // namespace velto
