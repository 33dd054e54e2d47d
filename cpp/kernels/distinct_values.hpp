// Distinct values of a score column and each row's code among them: np.unique(values,
// return_inverse=True) for real values, in O(n log k) for k distinct values.
//
// Codes number the distinct values in ascending order from 0; NaNs are one value, ordered last, as
// numpy's unique collapses them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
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
    codes[i] = std::isnan(v) ? n_numbers
                              : static_cast<std::int64_t>(
                                    std::lower_bound(distinct.begin(), distinct.end(), v) -
                                    distinct.begin());
  }
  if (has_nan) distinct.push_back(NAN);
  return distinct;
}

}  // namespace velto
