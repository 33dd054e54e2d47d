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

#include "kernels/interval_select.hpp"
#include "kernels/strided.hpp"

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

}  // namespace velto
