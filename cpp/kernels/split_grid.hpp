// The split grids of a boosted ensemble's rules and their value tables.
//
// Each rule of an effect bounds a few features with [lb, ub) intervals. Per feature, the rules'
// bounds (calibrated to the float32 values the booster compares in, when asked) together with -inf
// and +inf, distinct and ascending, are the axis's grid points; a rule covers the cells from the
// grid point of its lower bound up to the one of its upper bound. The effect's value table adds
// every rule's value to every cell its box covers, as value_table[np.ix_(ranges)] += value does.
#pragma once

#include <cstddef>
#include <vector>

namespace velto {

// The nearest float32 value, as np.float32(v) rounds it (overflow to +-inf, NaN kept), returned as
// a double.
double round_to_float32(double v);

// One axis: its grid points and, per rule, the cells [lo, hi) it covers (np.searchsorted(points,
// bound, side="left") of its two bounds).
struct SplitAxis {
  std::vector<double> points;
  std::vector<std::size_t> lo;
  std::vector<std::size_t> hi;

  std::size_t cells() const { return points.empty() ? 0 : points.size() - 1; }
};

// `bounds` holds each rule's lower and upper bound in turn.
SplitAxis split_axis(const std::vector<double>& bounds, bool calibrate);

// The row-major value table over the cells of `axes` (a table without axes has one cell), each
// rule r adding values[r] to every cell of its box, rule by rule; a box empty on one axis adds
// nothing. Every axis holds one range per value (std::invalid_argument). A table whose cell count
// (of 8-byte values) no array can hold is std::invalid_argument, before anything is allocated.
std::vector<double> effect_table(const std::vector<SplitAxis>& axes,
                                 const std::vector<double>& values);

}  // namespace velto
