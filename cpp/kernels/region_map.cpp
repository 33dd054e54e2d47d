/*
 * Paints regions onto one image. cover_axis turns a region's interval on one feature into a mask
 * of covered grid positions, with their count and mean position. paint_region_map crosses the two
 * masks to set the covered cells. The masks are reused for every region, so cover_axis clears them
 * first.
 */
#include "kernels/region_map.hpp"

#include <algorithm>

#include "kernels/step_curve.hpp"

namespace velto {

namespace {

// The covered positions of one axis as a 0/1 mask; the sorted case fills one range.
std::ptrdiff_t cover_axis(const double* grid, std::size_t n, bool sorted, const Interval& iv,
                          std::vector<char>& mask, double& mean) {
  std::fill(mask.begin(), mask.end(), 0);
  if (sorted) {
    const GridRange r = covered_range(grid, n, iv.lb, iv.ub, iv.closed);
    std::fill(mask.begin() + r.first, mask.begin() + r.first + r.size(), 1);
    mean = r.mean_position();
    return r.size();
  }
  // Integer positions below 2^53 add up exactly, so sum / count is numpy's mean.
  double sum = 0.0;
  std::ptrdiff_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (iv.contains(grid[i])) {
      mask[i] = 1;
      sum += static_cast<double>(i);
      ++count;
    }
  }
  // No covered position gives NaN, as np.mean does for an empty selection.
  mean = count > 0 ? sum / static_cast<double>(count) : std::nan("");
  return count;
}

}  // namespace

std::vector<MapLabel> paint_region_map(const double* x1, std::size_t n1, const double* x2,
                                       std::size_t n2, const std::vector<MapRegion>& regions,
                                       double background, double* display) {
  std::fill(display, display + n1 * n2, background);
  const bool sorted1 = grid_is_sorted(x1, n1);
  // Sortedness is checked once per grid, not once per region.
  const bool sorted2 = grid_is_sorted(x2, n2);
  std::vector<char> mask1(n1), mask2(n2);
  std::vector<MapLabel> labels;
  labels.reserve(regions.size());
  for (const MapRegion& region : regions) {
    MapLabel label;
    label.count1 = cover_axis(x1, n1, sorted1, region.first, mask1, label.mean1);
    label.count2 = cover_axis(x2, n2, sorted2, region.second, mask2, label.mean2);
    // A label is kept for every region, even an empty one, so labels line up with `regions`.
    labels.push_back(label);
    if (label.count1 == 0 || label.count2 == 0) continue;
    // On a sorted grid, the covered columns start at the first set mask entry and run count1 long.
    const auto first1 = std::find(mask1.begin(), mask1.end(), 1) - mask1.begin();
    for (std::size_t j = 0; j < n2; ++j) {
      if (!mask2[j]) continue;
      // Grid position j goes to display row n2 - 1 - j, which flips the vertical axis: with n2 =
      // 4, j = 0 lands in the bottom row, 3.
      double* row = display + (n2 - 1 - j) * n1;
      if (sorted1) {
        // The covered columns are one run: fill it without testing each cell.
        std::fill(row + first1, row + first1 + label.count1, region.colour);
      } else {
        for (std::size_t i = 0; i < n1; ++i) {
          if (mask1[i]) row[i] = region.colour;
        }
      }
    }
  }
  return labels;
}

}  // namespace velto
