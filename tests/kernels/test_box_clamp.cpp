/*
 * Checks the clamp predicates. A bound takes a column's extreme only when the extreme lies
 * strictly inside the rule or is NaN, and an upper point equal to a finite maximum is stored one
 * float below it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ieee_constants.hpp"
#include "kernels/box_clamp.hpp"

namespace velto {
namespace {

struct ClampCase {
  const char* name;
  double rule;
  double column;
  bool lower_takes;  // lower_takes_column(rule, column)
  bool upper_takes;  // upper_takes_column(rule, column)
};

TEST(BoxClamp, ColumnExtremeStrictlyInsideTheRuleWinsATieKeepsTheRule) {
  const ClampCase cases[] = {
      {"open ends take the column", -kInf, 3.0, true, false},
      {"inside", 1.0, 2.0, true, false},
      {"tie keeps the rule", 2.0, 2.0, false, false},
      {"column beyond the rule", 5.0, 2.0, false, true},
      {"upper open end", kInf, 3.0, false, true},
      {"NaN extreme propagates", 1.0, kNan, true, true},
  };
  for (const auto& c : cases) {
    // Lower takes the column when column > rule, and upper when column < rule. A tie keeps the
    // rule, and NaN takes both.
    EXPECT_EQ(lower_takes_column(c.rule, c.column), c.lower_takes) << c.name;
    EXPECT_EQ(upper_takes_column(c.rule, c.column), c.upper_takes) << c.name;
  }
}

TEST(BoxClamp, AnUpperPointAtTheMaximumIsStoredOneFloatLower) {
  // Only equal finite values count. Infinities, a larger maximum and NaN all give false, and
  // below_maximum(4.0) steps toward zero.
  EXPECT_TRUE(upper_point_at_maximum(4.0, 4.0));
  EXPECT_FALSE(upper_point_at_maximum(kInf, kInf));
  EXPECT_FALSE(upper_point_at_maximum(4.0, 5.0));
  EXPECT_FALSE(upper_point_at_maximum(4.0, kNan));
  EXPECT_EQ(below_maximum(4.0), std::nextafter(4.0, 0.0));
  EXPECT_LT(below_maximum(4.0), 4.0);
}

}  // namespace
}  // namespace velto
