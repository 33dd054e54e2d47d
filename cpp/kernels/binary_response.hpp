// A response of two values read as the share of one of them.
//
// A label of two classes smoothed as the numbers 0 and 1 gives, at each point, the local share of
// the class coded 1. Which value is 1 follows the order numpy's unique gives the two values (the
// larger one, as scikit-learn's positive class), so a figure and the labels it reads agree.
#pragma once

#include "kernels/strided.hpp"

namespace velto {

// When the finite values of `y` are exactly two, writes the indicator of the larger into `out`
// (y.size values: 1.0 where y holds the larger value, 0.0 where it holds the smaller, -0.0 and 0.0
// being one value, NaN where y is not finite, rows that a smoother drops) and returns true. Any
// other number of finite values returns false and leaves `out` untouched.
bool larger_value_indicator(StridedView<double> y, double* out);

}  // namespace velto
