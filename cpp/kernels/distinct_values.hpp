// Distinct values of a column, as numpy's unique has them: NaNs are one value, ordered last, and
// -0.0 equals 0.0. Each row's code among them (np.unique(values, return_inverse=True)) in
// O(n log k) for k distinct values, their count up to a cap, and the sorted distinct values.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "kernels/strided.hpp"

namespace velto {

// True when `values` holds at most one distinct value (NaNs count as one value).
template <typename T>
bool at_most_one_value(StridedView<T> values) {
  if (values.size == 0) return true;
  const double first = static_cast<double>(values[0]);
  for (std::ptrdiff_t i = 1; i < values.size; ++i) {
    const double v = static_cast<double>(values[i]);
    if (!(v == first || (std::isnan(v) && std::isnan(first)))) return false;
  }
  return true;
}

// Ascending distinct values (NaN last); `codes` gets each row's position among them.
template <typename T>
std::vector<double> distinct_codes(StridedView<T> values, std::vector<std::int64_t>& codes) {
  const auto n = static_cast<std::size_t>(values.size);
  std::vector<double> distinct;
  bool has_nan = false;
  // Sorted runs of equal scores are common (0/1 scores): remember the last value seen to skip
  // most insertions before the sort.
  for (std::size_t i = 0; i < n; ++i) {
    const double v = static_cast<double>(values[static_cast<std::ptrdiff_t>(i)]);
    if (std::isnan(v)) {
      has_nan = true;
    } else if (distinct.empty() || distinct.back() != v) {
      distinct.push_back(v);
    }
  }
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const auto n_numbers = static_cast<std::int64_t>(distinct.size());
  codes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double v = static_cast<double>(values[static_cast<std::ptrdiff_t>(i)]);
    codes[i] = std::isnan(v)
                   ? n_numbers
                   : static_cast<std::int64_t>(
                         std::lower_bound(distinct.begin(), distinct.end(), v) - distinct.begin());
  }
  if (has_nan) distinct.push_back(NAN);
  return distinct;
}

// np.unique of `values`: ascending distinct values, NaNs collapsed into one last entry.
std::vector<double> sorted_unique(std::vector<double> values);

// len(np.unique(col)) when it is at most `cap`, else cap + 1: the searches only need
// min(n_bins, distinct), so the scan stops at the first value beyond the cap. Values are compared
// in their own type (int64 values that share a double stay distinct, as in numpy); all NaNs count
// as one value and -0.0 equals 0.0, as numpy's unique has it.
template <typename T>
std::size_t distinct_count_capped(StridedView<T> col, std::size_t cap) {
  if constexpr (std::is_floating_point_v<T>) {
    std::unordered_set<double> seen;
    bool nan_seen = false;
    for (std::ptrdiff_t i = 0; i < col.size; ++i) {
      const double v = static_cast<double>(col[i]);
      if (std::isnan(v)) {
        nan_seen = true;
      } else {
        seen.insert(v == 0.0 ? 0.0 : v);
      }
      if (seen.size() + (nan_seen ? 1 : 0) > cap) return cap + 1;
    }
    return seen.size() + (nan_seen ? 1 : 0);
  } else {
    std::unordered_set<std::int64_t> seen;
    for (std::ptrdiff_t i = 0; i < col.size; ++i) {
      seen.insert(static_cast<std::int64_t>(col[i]));
      if (seen.size() > cap) return cap + 1;
    }
    return seen.size();
  }
}

}  // namespace velto
