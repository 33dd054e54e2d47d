/*
 * Checks the binary searches over a sorted array: digitize_one places a value among bins, and
 * search_left returns the first position whose point is not below the value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernels/sorted_search.hpp"

namespace velto {
namespace {

struct DigitizeCase {
  double v;
  std::size_t left;   // right = false
  std::size_t right;  // right = true
};

TEST(SortedSearch, DigitizeTiesInfinitiesAndNan) {
  const std::vector<double> bins{1.0, 2.0, 2.5};
  // A value equal to a bin lands above it when right is false and below it when right is true, so
  // 1.0 gives 1 or 0; NaN goes past the last bin.
  const DigitizeCase cases[] = {{0.5, 0, 0}, {1.0, 1, 0},       {1.5, 1, 1},      {2.5, 3, 2},
                                {9.0, 3, 3}, {-INFINITY, 0, 0}, {INFINITY, 3, 3}, {NAN, 3, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(digitize_one(bins.data(), bins.size(), c.v, false), c.left) << c.v;
    EXPECT_EQ(digitize_one(bins.data(), bins.size(), c.v, true), c.right) << c.v;
  }
  EXPECT_EQ(digitize_one(nullptr, 0, 5.0, false), 0u);
}

TEST(SortedSearch, SearchLeftFindsTheEqualPoint) {
  const std::vector<double> grid{-INFINITY, 1.0, 2.0, INFINITY};
  EXPECT_EQ(search_left(grid.data(), grid.size(), -INFINITY), 0u);
  EXPECT_EQ(search_left(grid.data(), grid.size(), 2.0), 2u);
  EXPECT_EQ(search_left(grid.data(), grid.size(), INFINITY), 3u);
  EXPECT_EQ(search_left(grid.data(), grid.size(), NAN), 4u);
}

}  // namespace
}  // namespace velto
