// Merging of flagged intervals into regions, shared by every interval search (weak regions of the
// slicers, over- and underfit regions of the detectors).
//
// Intervals are [lower, upper] pairs of one feature. They are sorted by lower bound with a stable
// sort and merged left to right: a pair whose lower bound is at most the upper bound of the last
// merged pair extends it (touching pairs merge), any other pair starts a new one. A merged pair
// keeps the lower bound of its first member and the largest upper bound seen. The caller keeps the
// bound objects; the kernel says which input pair supplies each merged bound, so values are never
// round-tripped through double.
#pragma once

#include <cstddef>
#include <vector>

namespace velto {

struct MergedPair {
  std::size_t lower_from;  // input position whose lower bound is the merged lower bound
  std::size_t upper_from;  // input position whose upper bound is the merged upper bound
  double lower;
  double upper;
};

// Throws std::invalid_argument for a NaN bound (the order would be undefined) or for lists of
// different lengths.
std::vector<MergedPair> consolidate_intervals(const std::vector<double>& lowers,
                                              const std::vector<double>& uppers);

// The rules [lo_i, hi_i] that lie inside [lower, upper] (both ends may touch): their positions,
// ascending, and among them the first with the smallest lower bound and the first with the
// largest upper bound (0 when none lies inside), whose bounds span the merged rule.
struct IntervalsInside {
  std::vector<std::size_t> positions;
  std::size_t lowest = 0;
  std::size_t highest = 0;
};

IntervalsInside intervals_inside(const std::vector<double>& lows, const std::vector<double>& highs,
                                 double lower, double upper);

}  // namespace velto
