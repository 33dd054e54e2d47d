#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "kernels/split_grid.hpp"

namespace velto {
namespace {

TEST(SplitGrid, Float32RoundingMatchesIeeeIncludingOverflow) {
  EXPECT_EQ(round_to_float32(0.1), static_cast<double>(0.1f));
  EXPECT_EQ(round_to_float32(-INFINITY), -INFINITY);
  EXPECT_TRUE(std::isnan(round_to_float32(NAN)));
  const double max = static_cast<double>(FLT_MAX);
  const double half_ulp = std::ldexp(1.0, 103);
  EXPECT_EQ(round_to_float32(max + half_ulp / 2), max);   // rounds down to FLT_MAX
  EXPECT_EQ(round_to_float32(max + half_ulp), INFINITY);  // halfway: ties to even is infinity
  EXPECT_EQ(round_to_float32(-1e300), -INFINITY);
}

}  // namespace
}  // namespace velto
