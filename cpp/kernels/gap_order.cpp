/*
 * Orders gap positions largest first by stably sorting their indices, NaN gaps last.
 */
#include "kernels/gap_order.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velto {

std::vector<std::size_t> order_by_gap_desc(const std::vector<double>& gaps) {
  std::vector<std::size_t> order(gaps.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const bool a_nan = std::isnan(gaps[a]);
    const bool b_nan = std::isnan(gaps[b]);
    // With a NaN involved, only number-before-NaN counts as less; two NaNs tie, so the stable sort
    // keeps their input order.
    if (a_nan || b_nan) return !a_nan && b_nan;
    return gaps[a] > gaps[b];
  });
  return order;
}

}  // namespace velto
