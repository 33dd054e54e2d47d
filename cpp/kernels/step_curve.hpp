// The step curve of a one-feature figure: slice values laid over an evenly spaced feature grid.
//
// Each step covers the grid points p with lb <= p < ub, or lb <= p <= ub when `closed`; steps are
// applied in order, a later one overwriting an earlier one where both cover a point, and points
// that no step covers keep their value (the caller starts from zeros). A NaN bound covers nothing,
// as a NaN comparison is false; infinite bounds compare as numbers.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "kernels/strided.hpp"

namespace velto {

struct Step {
  double lb;
  double ub;
  bool closed;  // upper bound included
  double value;
};

// The half-open range [first, last) of positions of a sorted grid covered by [lb, ub) or [lb, ub].
struct GridRange {
  std::ptrdiff_t first = 0;
  std::ptrdiff_t last = 0;

  std::ptrdiff_t size() const { return last > first ? last - first : 0; }
  bool empty() const { return size() == 0; }
  // np.mean of the covered positions: for consecutive integers it is (first + last - 1) / 2, exact.
  double mean_position() const;
};

// True when `grid` is nondecreasing and holds no NaN, so that every interval covers one contiguous
// range of positions that binary search finds.
bool grid_is_sorted(const double* grid, std::size_t n);

// Positions of the sorted grid inside the interval; `grid` must satisfy grid_is_sorted.
GridRange covered_range(const double* grid, std::size_t n, double lb, double ub, bool closed);

// Fills `curve` (length n, same positions as `grid`) with the steps in order. A sorted grid takes
// two binary searches per step; any other grid (NaN points from a column holding NaN or inf) is
// compared point by point, with the same result.
void fill_step_curve(const double* grid, std::size_t n, const std::vector<Step>& steps,
                     double* curve);

// The y limits of a curve panel: the range of the curve's finite values and the threshold (with no
// finite value, the threshold alone), padded by 15 % of the range plus 1e-4 on each side.
std::pair<double, double> padded_curve_limits(const double* curve, std::size_t n, double threshold);

// np.max(curve) - np.min(curve): NaN as soon as one point is NaN.
double curve_extent(const double* curve, std::size_t n);

}  // namespace velto
