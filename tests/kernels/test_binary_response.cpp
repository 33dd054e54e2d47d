/*
 * Checks larger_value_indicator. On a column with exactly two distinct finite values, it writes 1
 * for the larger, 0 for the smaller and NaN for non-finite rows, and returns true. For any other
 * column, it returns false and leaves the output untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/binary_response.hpp"

namespace velto {
namespace {

TEST(LargerValueIndicator, MarksTheLargerOfExactlyTwoFiniteValues) {
  struct Case {
    const char* name;
    std::vector<double> y;
    bool two;
    std::vector<double> expected;  // NaN where the row is dropped
  };
  // clang-format off
  const std::vector<Case> cases{
      {"zeros and ones",       {0, 1, 1, 0},           true,  {0, 1, 1, 0}},
      {"larger seen first",    {5, -2, 5},             true,  {1, 0, 1}},
      {"not finite dropped",   {3, kNan, 7, kInf, 3},  true,  {0, kNan, 1, kNan, 0}},
      {"signed zeros are one", {-0.0, 0.0, 2},         true,  {0, 0, 1}},
      {"one value",            {4, 4, kNan},           false, {}},
      {"three values",         {1, 2, 3, 1},           false, {}},
      {"third value late",     {1, 2, 2, 1, 0},        false, {}},
      {"no rows",              {},                     false, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The output is pre-filled with -7 so that any write made on the false path shows.
    std::vector<double> out(c.y.size(), -7.0);
    const bool two = larger_value_indicator(
        StridedView<double>(c.y.data(), static_cast<std::ptrdiff_t>(c.y.size())), out.data());
    ASSERT_EQ(two, c.two) << c.name;
    if (!c.two) {
      for (double v : out) EXPECT_EQ(v, -7.0) << c.name << ": out is left untouched";
      continue;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Dropped rows are checked with isnan, because NaN never compares equal.
      if (std::isnan(c.expected[i])) {
        EXPECT_TRUE(std::isnan(out[i])) << c.name << " row " << i;
      } else {
        EXPECT_EQ(out[i], c.expected[i]) << c.name << " row " << i;
      }
    }
  }
}

TEST(LargerValueIndicator, ReadsAStridedView) {
  const std::vector<double> pairs{2, 9, 1, 9, 2, 9};
  std::vector<double> out(3);
  ASSERT_TRUE(
      larger_value_indicator(StridedView<double>(pairs.data(), 3, 2 * sizeof(double)), out.data()));
  EXPECT_EQ(out, (std::vector<double>{1, 0, 1}));
}

}  // namespace
}  // namespace velto
