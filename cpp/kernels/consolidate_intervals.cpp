/*
 * Merges [lower, upper] pairs of one feature and finds the pairs that lie inside a span. Merging
 * first checks the lengths and NaN bounds. It then sorts positions rather than values, so each
 * merged bound can name the input pair it came from, and sweeps the sorted pairs once.
 */
#include "kernels/consolidate_intervals.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace velto {

std::vector<MergedPair> consolidate_intervals(const std::vector<double>& lowers,
                                              const std::vector<double>& uppers) {
  if (lowers.size() != uppers.size()) {
    throw std::invalid_argument("consolidate_intervals: " + std::to_string(lowers.size()) +
                                " lower bounds but " + std::to_string(uppers.size()) +
                                " upper bounds");
  }
  for (std::size_t i = 0; i < lowers.size(); ++i) {
    if (std::isnan(lowers[i]) || std::isnan(uppers[i])) {
      throw std::invalid_argument("consolidate_intervals: NaN bound at position " +
                                  std::to_string(i));
    }
  }
  // The stable sort keeps equal lower bounds in input order, so the first of them supplies
  // lower_from.
  std::vector<std::size_t> order(lowers.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return lowers[a] < lowers[b]; });
  std::vector<MergedPair> merged;
  for (std::size_t pos : order) {
    // After the sort each lower bound is at least the merged lower bound. With merged [1, 3], a
    // pair [3, 5] extends it to [1, 5], and upper_from becomes that pair's position. A pair [2, 3]
    // changes nothing.
    if (!merged.empty() && lowers[pos] <= merged.back().upper) {
      if (uppers[pos] > merged.back().upper) {
        merged.back().upper = uppers[pos];
        merged.back().upper_from = pos;
      }
    } else {
      merged.push_back(MergedPair{pos, pos, lowers[pos], uppers[pos]});
    }
  }
  return merged;
}

IntervalsInside intervals_inside(const std::vector<double>& lows, const std::vector<double>& highs,
                                 double lower, double upper) {
  IntervalsInside inside;
  // Only the common prefix of the two lists is scanned.
  const std::size_t n = std::min(lows.size(), highs.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The test is negated, so a NaN bound counts as outside.
    if (!(lows[i] >= lower && highs[i] <= upper)) continue;
    if (inside.positions.empty()) {
      inside.lowest = inside.highest = i;
    } else {
      // Strict comparisons keep the first position among ties.
      if (lows[i] < lows[inside.lowest]) inside.lowest = i;
      if (highs[i] > highs[inside.highest]) inside.highest = i;
    }
    inside.positions.push_back(i);
  }
  return inside;
}

}  // namespace velto
