// The windows of a local linear smoother (statsmodels' lowess) along an explanatory column.
//
// lowess keeps the rows whose explanatory and response values are both finite (n of them) and
// fits each point of its curve on the k = int(frac * n + 1e-10) rows nearest to it, k at least 2
// and at most n. When k or more of those rows share one explanatory value, the window of that
// value holds that value alone: its radius is 0, the weights are 0 / 0, and the "smoothed" value
// there is a single row's response. Everywhere else the window spans at least two values. So one
// pass that counts the rows of each value answers whether every window has a spread.
//
// A window of three rows or fewer smooths nothing either: its farthest row has weight 0, so each
// point's line runs through its own row and at most one other, and the curve is the responses
// themselves. With frac = 0.1 that is every set of fewer than 40 kept rows.
#pragma once

#include <cstddef>

#include "kernels/strided.hpp"

namespace velto {

struct LowessWindows {
  std::size_t rows = 0;         // rows lowess keeps: both values finite
  std::size_t window = 0;       // rows each point of the curve is fitted on
  std::size_t largest_tie = 0;  // the most kept rows that share one explanatory value
  double tied_value = 0.0;      // that value (the first to reach the count; -0.0 reads as 0.0)

  // Whether the window of some value holds that value alone (never for no rows).
  bool without_spread() const { return rows > 0 && largest_tie >= window; }

  // Whether each window holds fewer rows than a smoothing line needs (no rows included).
  bool too_small() const { return window < kSmoothingWindow; }

  // The fewest rows of a window whose line does not run through its own point's row.
  static constexpr std::size_t kSmoothingWindow = 4;
};

// lowess's window for `rows` kept rows: int(frac * rows + 1e-10), at least 2, at most `rows`.
std::size_t lowess_window(double frac, std::size_t rows);

// The fewest kept rows whose window smooths (holds kSmoothingWindow rows): 40 for frac = 0.1.
// std::invalid_argument unless 0 < frac <= 1.
std::size_t fewest_smoothing_rows(double frac);

// The rows, window and largest tie of `x` (explanatory) against `y` (response), row by row; the
// views have the same size.
LowessWindows lowess_windows(StridedView<double> x, StridedView<double> y, double frac);

}  // namespace velto
