/*
 * Checks select_mean, which fuses selecting rows by a column interval with averaging a second
 * column over them, against gathering the rows first and then taking numpy_mean. The SliceSummary
 * gives count, a mean that is NaN when nothing is selected, and exact, which the cases shown
 * expect false for integer sums beyond 2^53. A scratch vector is passed to each call. mean_at_rows
 * and whole_mean read a strided column and throw out_of_range on a row outside it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/slice_means.hpp"
#include "sample_columns.hpp"

namespace velto {
namespace {

using samples::view;

// The fused pass must give the mean of the gathered subset, summed in numpy's order.
TEST(SelectMean, Float64EqualsGatherThenPairwise) {
  std::vector<double> col, scores;
  for (int i = 0; i < 300; ++i) {
    col.push_back(i % 7);
    // Scores alternate between magnitudes 1 and 1e16 with signs -1, 0 and 1, so the rounded sum
    // depends on the order of addition, and EXPECT_EQ checks that order.
    scores.push_back((i % 2 ? 1e16 : 1.0) * (i % 3 - 1));
  }
  std::vector<double> scratch;
  const SliceSummary s = select_mean(view(col), Interval{2, 5, false}, view(scores), scratch);
  std::vector<Index> rows;
  select_rows_in(view(col), Interval{2, 5, false}, rows);
  std::vector<double> picked;
  for (Index r : rows) picked.push_back(scores[r]);
  ASSERT_EQ(s.count, rows.size());
  EXPECT_EQ(s.mean, numpy_mean(picked.data(), picked.size()));
  EXPECT_TRUE(s.exact);
}

struct SliceCase {
  const char* name;
  Interval iv;
  std::size_t count;
  double mean;  // NaN: empty selection
};

TEST(SelectMean, BoundsNanAndEmptyCases) {
  const std::vector<double> col{0, 1, 2, 3, kNan};
  const std::vector<std::int64_t> scores{10, 20, 30, 40, 50};
  // Half-open [0, 3) picks scores 10, 20, 30 (mean 20); the closed interval adds 40 (mean 25); the
  // NaN row's 50 is never picked.
  const SliceCase cases[] = {
      {"half-open", {0, 3, false}, 3, 20.0},
      {"closed", {0, 3, true}, 4, 25.0},
      {"nan-row-never-selected", {-1e300, 1e300, true}, 4, 25.0},
      {"empty", {5, 6, false}, 0, kNan},
      {"lb-above-ub", {3, 0, true}, 0, kNan},
  };
  std::vector<double> scratch;
  for (const auto& c : cases) {
    const SliceSummary s = select_mean(view(col), c.iv, view(scores), scratch);
    EXPECT_EQ(s.count, c.count) << c.name;
    if (std::isnan(c.mean)) {
      EXPECT_TRUE(std::isnan(s.mean)) << c.name;
    } else {
      EXPECT_EQ(s.mean, c.mean) << c.name;
    }
  }
}

TEST(SelectMean, IntegerSumsBeyondTwoTo53AreReportedInexact) {
  const std::vector<double> col{0, 0, 0};
  // 2^62 + 2^62 + 1 leaves the int64 range; near sums to 2^53 + 5, past 2^53; small sums to 6,
  // giving a mean of 2.
  const std::vector<std::int64_t> big{std::int64_t{1} << 62, std::int64_t{1} << 62, 1};
  const std::vector<std::int64_t> near{std::int64_t{1} << 52, std::int64_t{1} << 52, 5};
  std::vector<double> scratch;
  EXPECT_FALSE(select_mean(view(col), Interval{0, 1, false}, view(big), scratch).exact);
  EXPECT_FALSE(select_mean(view(col), Interval{0, 1, false}, view(near), scratch).exact);
  const std::vector<std::int64_t> small{-3, 4, 5};
  const SliceSummary s = select_mean(view(col), Interval{0, 1, false}, view(small), scratch);
  EXPECT_TRUE(s.exact);
  EXPECT_EQ(s.mean, 2.0);
}

TEST(SelectMean, BooleanScoresAreCounted) {
  const std::vector<std::int32_t> col{1, 2, 3, 4};
  const bool flags[] = {true, false, true, true};
  std::vector<double> scratch;
  const SliceSummary s =
      select_mean(view(col), Interval{1, 4, true}, StridedView<bool>(flags, 4), scratch);
  EXPECT_EQ(s.count, 4u);
  // Three true flags out of four rows; the false rows still count.
  EXPECT_EQ(s.mean, 0.75);
}

TEST(SelectMean, FewerScoresThanRowsThrow) {
  const std::vector<double> col{0, 1, 2};
  const std::vector<double> scores{1, 2};
  std::vector<double> scratch;
  // All three rows fall in [0, 9), but only two scores exist.
  EXPECT_THROW(select_mean(view(col), Interval{0, 9, false}, view(scores), scratch),
               std::out_of_range);
}

TEST(MeanAtRows, StridedValuesAndRangeChecks) {
  // Every second element of a buffer, as a column of a two-column matrix.
  const std::vector<double> buf{1, 100, 2, 100, 4, 100};
  // A stride of two doubles reads 1, 2, 4: rows 0 and 2 average 2.5, and all three average 7/3.
  const StridedView<double> col(buf.data(), 3, 2 * sizeof(double));
  std::vector<double> scratch;
  EXPECT_EQ(mean_at_rows(col, {0, 2}, scratch).mean, 2.5);
  EXPECT_EQ(whole_mean(col, scratch).mean, 7.0 / 3.0);
  EXPECT_THROW(mean_at_rows(col, {0, 3}, scratch), std::out_of_range);
  EXPECT_THROW(mean_at_rows(col, {-1}, scratch), std::out_of_range);
}

}  // namespace
}  // namespace velto
