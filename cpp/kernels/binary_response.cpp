#include "kernels/binary_response.hpp"

#include <cmath>
#include <limits>

namespace velto {

bool larger_value_indicator(StridedView<double> y, double* out) {
  double low = 0.0, high = 0.0;
  int seen = 0;
  // The first pass stops at a third value: a response of many values costs a few reads.
  for (std::ptrdiff_t i = 0; i < y.size; ++i) {
    const double v = y[i];
    if (!std::isfinite(v)) continue;
    if (seen == 0) {
      low = high = v;
      seen = 1;
    } else if (v != low && v != high) {
      if (seen == 2) return false;
      if (v < low) low = v;
      if (v > high) high = v;
      seen = 2;
    }
  }
  if (seen != 2) return false;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::ptrdiff_t i = 0; i < y.size; ++i) {
    const double v = y[i];
    out[i] = !std::isfinite(v) ? nan : (v == high ? 1.0 : 0.0);
  }
  return true;
}

}  // namespace velto
