/*
 * Checks consolidate_intervals, which orders (lower, upper) pairs by lower bound while keeping
 * input order among equal lowers. It merges pairs that overlap or touch and reports, for each
 * merged interval, the input positions that supplied its lower and upper bound. NaN bounds or
 * unequal lengths throw std::invalid_argument. It also checks intervals_inside, which lists the
 * intervals lying within a closed range, with the position of the smallest lower and of the
 * largest upper among them.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "kernels/consolidate_intervals.hpp"

namespace velto {
namespace {

// One table row holds the input bounds by position and the merged (lower, upper) pairs expected in
// ascending order.
struct MergeCase {
  const char* name;
  std::vector<double> lowers;
  std::vector<double> uppers;
  std::vector<std::pair<double, double>> expected;
};

TEST(ConsolidateIntervals, MergesTouchingAndOverlappingPairs) {
  const std::vector<MergeCase> cases{
      {"touching bins merge", {0, 1, 2}, {1, 2, 3}, {{0, 3}}},
      {"gap keeps pairs apart", {0, 2}, {1, 3}, {{0, 1}, {2, 3}}},
      {"unsorted input is sorted by lower", {2, 0}, {3, 2}, {{0, 3}}},
      {"nested pair keeps the outer upper", {0, 1}, {5, 2}, {{0, 5}}},
      {"degenerate pair at the top", {0, 3}, {3, 3}, {{0, 3}}},
      {"empty input", {}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto merged = consolidate_intervals(c.lowers, c.uppers);
    ASSERT_EQ(merged.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < merged.size(); ++i) {
      EXPECT_EQ(merged[i].lower, c.expected[i].first) << c.name;
      EXPECT_EQ(merged[i].upper, c.expected[i].second) << c.name;
      // lower_from and upper_from index the unsorted input, so each must point back to the bound
      // that was copied into the merged interval.
      EXPECT_EQ(c.lowers[merged[i].lower_from], merged[i].lower) << c.name;
      EXPECT_EQ(c.uppers[merged[i].upper_from], merged[i].upper) << c.name;
    }
  }
}

TEST(ConsolidateIntervals, EqualLowerBoundsKeepInputOrder) {
  // Both start at 0; the first one listed supplies the merged lower bound.
  const auto merged = consolidate_intervals({0.0, 0.0}, {1.0, 2.0});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].lower_from, 0u);
  // Position 1 holds the larger upper, 2, so it supplies the merged upper bound.
  EXPECT_EQ(merged[0].upper_from, 1u);
}

TEST(ConsolidateIntervals, RejectsNanAndMismatchedLengths) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(consolidate_intervals({0.0, nan}, {1.0, 2.0}), std::invalid_argument);
  EXPECT_THROW(consolidate_intervals({0.0}, {1.0, 2.0}), std::invalid_argument);
}

TEST(IntervalsInside, BothEndsMayTouch) {
  const std::vector<double> lows{0, 1, 2, 3};
  const std::vector<double> highs{1, 2, 3, 4};
  // Intervals [1,2] and [2,3] touch the ends of [1,3] and are kept, while [0,1] and [3,4] reach
  // outside it.
  const IntervalsInside inside = intervals_inside(lows, highs, 1, 3);
  EXPECT_EQ(inside.positions, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(inside.lowest, 1u);
  EXPECT_EQ(inside.highest, 2u);
  // A range beyond every interval yields no positions.
  EXPECT_TRUE(intervals_inside(lows, highs, 5, 5).positions.empty());
}

TEST(IntervalsInside, TheFirstOfEqualEndsSpansTheMergedRule) {
  const std::vector<double> lows{0, 0, 1, 2};
  const std::vector<double> highs{2, 1, 2, 2};
  // All four intervals lie within [0, 2]. lowest is 0, the first of positions 0 and 1 with lower
  // 0. highest is 0, the first of positions 0, 2 and 3 with upper 2.
  const IntervalsInside inside = intervals_inside(lows, highs, 0, 2);
  EXPECT_EQ(inside.positions, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(inside.lowest, 0u);
  EXPECT_EQ(inside.highest, 0u);
}

}  // namespace
}  // namespace velto
