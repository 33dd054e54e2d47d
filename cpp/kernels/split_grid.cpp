#include "kernels/split_grid.hpp"

#include <cfloat>
#include <cmath>

namespace velto {

double round_to_float32(double v) {
  if (!std::isfinite(v) || std::fabs(v) <= static_cast<double>(FLT_MAX)) {
    return static_cast<double>(static_cast<float>(v));
  }
  // Out of float range the C++ conversion is undefined; IEEE rounding gives FLT_MAX below the
  // halfway point to the next power of two (2^128 - 2^103) and infinity from it on.
  const double halfway = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  const double magnitude = std::fabs(v) >= halfway ? INFINITY : static_cast<double>(FLT_MAX);
  return std::copysign(magnitude, v);
}

}  // namespace velto
