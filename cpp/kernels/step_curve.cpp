/*
 * Lays an ordered list of steps over a grid of feature values and measures the resulting curve.
 * fill_step_curve checks the grid once with grid_is_sorted, then either finds each step's
 * positions with covered_range (two binary searches) or tests every point against the step.
 * padded_curve_limits and curve_extent then read the filled curve.
 */
#include "kernels/step_curve.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velto {

double GridRange::mean_position() const {
  if (empty()) return std::nan("");
  // The covered positions are consecutive integers, so their mean is the midpoint of the first and
  // last one: first 2 and last 5 cover 2, 3 and 4, giving (2 + 4) / 2 = 3.
  return (static_cast<double>(first) + static_cast<double>(last - 1)) / 2.0;
}

bool grid_is_sorted(const double* grid, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // A NaN point would pass the order test below, since every comparison with NaN is false, so it
    // is rejected separately.
    if (std::isnan(grid[i])) return false;
    if (i > 0 && grid[i] < grid[i - 1]) return false;
  }
  return true;
}

GridRange covered_range(const double* grid, std::size_t n, double lb, double ub, bool closed) {
  GridRange r;
  if (std::isnan(lb) || std::isnan(ub)) return r;
  const double* end = grid + n;
  r.first = std::lower_bound(grid, end, lb) - grid;
  // upper_bound keeps points equal to ub. For grid {0, 1, 2} with lb 1 and ub 2, closed gives [1,
  // 3) and open gives [1, 2).
  r.last = (closed ? std::upper_bound(grid, end, ub) : std::lower_bound(grid, end, ub)) - grid;
  // With ub below lb the second search can land before the first one; clamping keeps the range
  // empty, so fill writes nothing.
  if (r.last < r.first) r.last = r.first;
  return r;
}

void fill_step_curve(const double* grid, std::size_t n, const std::vector<Step>& steps,
                     double* curve) {
  if (grid_is_sorted(grid, n)) {
    for (const Step& s : steps) {
      const GridRange r = covered_range(grid, n, s.lb, s.ub, s.closed);
      std::fill(curve + r.first, curve + r.first + r.size(), s.value);
    }
    return;
  }
  for (const Step& s : steps) {
    for (std::size_t i = 0; i < n; ++i) {
      const double p = grid[i];
      if (s.lb <= p && (s.closed ? p <= s.ub : p < s.ub)) curve[i] = s.value;
    }
  }
}

std::pair<double, double> padded_curve_limits(const double* curve, std::size_t n,
                                              double threshold) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = curve[i];
    if (!std::isfinite(v)) continue;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  if (lo > hi) {
    // No finite point: the threshold alone spans the panel.
    lo = threshold;
    hi = threshold;
  } else {
    if (threshold < lo) lo = threshold;
    if (threshold > hi) hi = threshold;
  }
  const double span = hi - lo;
  // Curve values 0 to 10 with threshold 5 give (-1.5001, 11.5001). With a span of 0, the limits
  // are the value plus or minus 1e-4.
  return {lo - 0.15 * span - 1e-4, hi + 0.15 * span + 1e-4};
}

double curve_extent(const double* curve, std::size_t n) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = curve[i];
    // The NaN is returned at once, skipping the remaining points.
    if (std::isnan(v)) return v;
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  return hi - lo;
}

}  // namespace velto
