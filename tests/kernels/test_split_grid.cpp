#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <vector>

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

TEST(SplitGrid, AxisPointsAndEachRulesCells) {
  // Two rules on one feature: [-inf, 0.5) and [0.5, 2).
  const SplitAxis axis = split_axis({-INFINITY, 0.5, 0.5, 2.0}, false);
  EXPECT_EQ(axis.points, (std::vector<double>{-INFINITY, 0.5, 2.0, INFINITY}));
  EXPECT_EQ(axis.cells(), 3u);
  EXPECT_EQ(axis.lo, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(axis.hi, (std::vector<std::size_t>{1, 2}));
  // Calibrated: 0.1 becomes the float32 value the booster compares in.
  const SplitAxis f32 = split_axis({0.1, INFINITY}, true);
  EXPECT_EQ(f32.points, (std::vector<double>{-INFINITY, static_cast<double>(0.1f), INFINITY}));
  EXPECT_THROW(split_axis({0.0}, false), std::invalid_argument);
}

TEST(SplitGrid, EffectTableAddsEachRuleToEveryCellOfItsBox) {
  // Grid of 3 x 2 cells; rule 0 covers rows 0-1 of column 1, rule 1 row 2 of both, rule 2 is
  // empty on the second axis.
  SplitAxis a;
  a.points = {0, 1, 2, 3};
  a.lo = {0, 2, 0};
  a.hi = {2, 3, 3};
  SplitAxis b;
  b.points = {0, 1, 2};
  b.lo = {1, 0, 1};
  b.hi = {2, 2, 1};
  const std::vector<double> table = effect_table({a, b}, {1.5, 10.0, 100.0});
  EXPECT_EQ(table, (std::vector<double>{0, 1.5, 0, 1.5, 10, 10}));
  // A table without axes has one cell, holding the sum of the values.
  EXPECT_EQ(effect_table({}, {1.0, 2.0}), (std::vector<double>{3.0}));
  EXPECT_THROW(effect_table({a, b}, {1.0}), std::invalid_argument);
  SplitAxis beyond = a;
  beyond.hi = {2, 3, 4};
  EXPECT_THROW(effect_table({beyond}, {1, 2, 3}), std::out_of_range);
}

TEST(SplitGrid, ATableNoArrayCanHoldIsRefusedBeforeAllocation) {
  // 64 features cut once each: 2^64 cells, which a 64-bit count would wrap to 0.
  std::vector<SplitAxis> axes(64, split_axis({-INFINITY, 0.5}, false));
  ASSERT_EQ(axes[0].cells(), 2u);
  EXPECT_THROW(effect_table(axes, {1.0}), std::invalid_argument);
  axes.resize(61);  // 2^61 cells of 8 bytes: still beyond any array
  EXPECT_THROW(effect_table(axes, {1.0}), std::invalid_argument);
}

}  // namespace
}  // namespace velto
