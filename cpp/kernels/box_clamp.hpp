// A leaf's or grid cell's box clamped to the range of the searched column, so that a weak region
// has finite bounds in feature units.
//
// A side keeps the rule's bound unless the column's extreme lies strictly inside it (a tie keeps
// the rule's bound); a NaN extreme (np.min / np.max of a column holding NaN) propagates.
#pragma once

#include <cmath>

namespace velto {

inline bool lower_takes_column(double rule_lb, double column_min) {
  return std::isnan(column_min) || column_min > rule_lb;
}

inline bool upper_takes_column(double rule_ub, double column_max) {
  return std::isnan(column_max) || column_max < rule_ub;
}

// A grid cell [s, t) with t the column maximum holds no row at the maximum, but a region bound
// equal to the maximum is measured closed. Such an upper bound is stored one float lower.
inline bool upper_point_at_maximum(double rule_ub, double column_max) {
  return std::isfinite(rule_ub) && rule_ub == column_max;
}

inline double below_maximum(double column_max) { return std::nextafter(column_max, -INFINITY); }

}  // namespace velto
