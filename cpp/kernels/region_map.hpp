// The region map of a two-feature figure: rectangles painted on an image over two feature grids.
//
// The image stands for the points (x1[i], x2[j]). It is written straight in display orientation,
// the layout an image viewer expects with the second feature growing upwards: display row r,
// column c holds the point (x1[c], x2[n2 - 1 - r]), that is `img.T[::-1]` of the (n1, n2) image.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "interval_select.hpp"
#include "strided.hpp"

namespace velto {

struct MapRegion {
  Interval first;   // on the first feature (horizontal)
  Interval second;  // on the second feature (vertical)
  double colour;    // the value painted
};

// Where a region landed: the mean grid position along each feature (np.mean of the covered
// positions, NaN when none is covered) and the number of covered positions.
struct MapLabel {
  double mean1 = std::nan("");
  double mean2 = std::nan("");
  std::ptrdiff_t count1 = 0;
  std::ptrdiff_t count2 = 0;
};

// Fills `display` (n2 rows of n1 values) with `background`, then paints every region in order, a
// later region overwriting an earlier one. Sorted grids (the evenly spaced grids of finite
// columns) take two binary searches per region and axis; a grid with NaN points is compared point
// by point with the same result.
std::vector<MapLabel> paint_region_map(const double* x1, std::size_t n1, const double* x2,
                                       std::size_t n2, const std::vector<MapRegion>& regions,
                                       double background, double* display);

// The rows whose first-feature value lies in `first`: how many there are and the largest of their
// second-feature values, with np.max semantics (NaN as soon as one is NaN). With no row the max is
// meaningless and left -inf: callers never reduce an empty selection.
struct SubsetExtreme {
  std::ptrdiff_t count = 0;
  double max = -std::numeric_limits<double>::infinity();
};

template <typename T1, typename T2>
SubsetExtreme max_within(StridedView<T1> c1, Interval first, StridedView<T2> c2) {
  SubsetExtreme out;
  bool nan_seen = false;
  const std::ptrdiff_t n = c1.size < c2.size ? c1.size : c2.size;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (!first.contains(c1[i])) continue;
    ++out.count;
    if (nan_seen) continue;
    const double v = static_cast<double>(c2[i]);
    if (std::isnan(v)) {
      out.max = v;
      nan_seen = true;
    } else if (v > out.max) {
      out.max = v;
    }
  }
  return out;
}

// max_within for many intervals of the first column in one pass over the rows: out[r] is what
// max_within(c1, firsts[r], c2) gives.
template <typename T1, typename T2>
std::vector<SubsetExtreme> maxes_within(StridedView<T1> c1, const std::vector<Interval>& firsts,
                                        StridedView<T2> c2) {
  const std::size_t k = firsts.size();
  std::vector<SubsetExtreme> out(k);
  std::vector<char> nan_seen(k, 0);
  const std::ptrdiff_t n = c1.size < c2.size ? c1.size : c2.size;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const T1 a = c1[i];
    for (std::size_t r = 0; r < k; ++r) {
      if (!firsts[r].contains(a)) continue;
      SubsetExtreme& e = out[r];
      ++e.count;
      if (nan_seen[r]) continue;
      const double v = static_cast<double>(c2[i]);
      if (std::isnan(v)) {
        e.max = v;
        nan_seen[r] = 1;
      } else if (v > e.max) {
        e.max = v;
      }
    }
  }
  return out;
}

}  // namespace velto
