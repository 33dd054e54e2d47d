/*
 * Checks the selection kernels of region_measure. select_mean picks the rows whose column value
 * lies in an interval and averages their scores in one pass. The select_* functions return the
 * selected row positions, and subset_max, mean_at_rows and whole_mean summarise a column. Results
 * are compared with worked values or with a reference built from select_interval, filter_interval
 * and numpy_mean. The cases cover float, integer and bool columns, strided and contiguous views,
 * NaN values and empty selections. The parameterised suite repeats the comparison for lengths on
 * and around multiples of 64.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "kernels/region_measure.hpp"

namespace velto {
namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

// Views a vector as a contiguous column of its full length.
template <typename T>
StridedView<T> view(const std::vector<T>& v) {
  return StridedView<T>(v.data(), static_cast<std::ptrdiff_t>(v.size()));
}

// The fused pass must give the mean of the gathered subset, summed in numpy's order.
TEST(SelectMean, Float64EqualsGatherThenPairwise) {
  std::vector<double> col, scores;
  for (int i = 0; i < 300; ++i) {
    // The column cycles from 0 to 6, so [2, 5) selects the values 2, 3 and 4. Scores mix
    // magnitudes 1 and 1e16 with signs -1, 0 and 1, so their mean depends on the order of
    // addition.
    col.push_back(i % 7);
    scores.push_back((i % 2 ? 1e16 : 1.0) * (i % 3 - 1));
  }
  std::vector<double> scratch;
  const SliceSummary s = select_mean(view(col), Interval{2, 5, false}, view(scores), scratch);
  std::vector<Index> rows;
  select_interval(view(col), Interval{2, 5, false}, rows);
  std::vector<double> picked;
  // The reference gathers the selected scores in row order before taking numpy's mean.
  for (Index r : rows) picked.push_back(scores[r]);
  ASSERT_EQ(s.count, rows.size());
  EXPECT_EQ(s.mean, numpy_mean(picked.data(), picked.size()));
  EXPECT_TRUE(s.exact);
}

// One select_mean check: the interval, and the count and mean it must give.
struct SliceCase {
  const char* name;
  Interval iv;
  std::size_t count;
  double mean;  // NaN: empty selection
};

TEST(SelectMean, BoundsNanAndEmptyCases) {
  const std::vector<double> col{0, 1, 2, 3, kNan};
  const std::vector<std::int64_t> scores{10, 20, 30, 40, 50};
  // Over the column (0, 1, 2, 3, NaN), [0, 3) takes 10, 20 and 30 for a mean of 20, and [0, 3]
  // adds 40 for a mean of 25. Even the widest bounds leave out the NaN row.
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
    // An empty selection's mean is NaN, which never compares equal, so it is checked with isnan.
    if (std::isnan(c.mean)) {
      EXPECT_TRUE(std::isnan(s.mean)) << c.name;
    } else {
      EXPECT_EQ(s.mean, c.mean) << c.name;
    }
  }
}

TEST(SelectMean, IntegerSumsBeyondTwoTo53AreReportedInexact) {
  const std::vector<double> col{0, 0, 0};
  // All three rows fall in [0, 1), and 2^62 + 2^62 + 1 exceeds the int64 range.
  const std::vector<std::int64_t> big{std::int64_t{1} << 62, std::int64_t{1} << 62, 1};
  // 2^52 + 2^52 + 5 fits in an int64 but lies above 2^53, where doubles stop holding every
  // integer.
  const std::vector<std::int64_t> near{std::int64_t{1} << 52, std::int64_t{1} << 52, 5};
  std::vector<double> scratch;
  EXPECT_FALSE(select_mean(view(col), Interval{0, 1, false}, view(big), scratch).exact);
  EXPECT_FALSE(select_mean(view(col), Interval{0, 1, false}, view(near), scratch).exact);
  const std::vector<std::int64_t> small{-3, 4, 5};
  // -3 + 4 + 5 = 6 over three rows gives exactly 2.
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
  EXPECT_EQ(s.mean, 0.75);
}

TEST(SelectMean, FewerScoresThanRowsThrow) {
  const std::vector<double> col{0, 1, 2};
  const std::vector<double> scores{1, 2};
  std::vector<double> scratch;
  // All three rows are selected, but only two scores exist.
  EXPECT_THROW(select_mean(view(col), Interval{0, 9, false}, view(scores), scratch),
               std::out_of_range);
}

TEST(MeanAtRows, StridedValuesAndRangeChecks) {
  // Every second element of a buffer, as a column of a two-column matrix.
  const std::vector<double> buf{1, 100, 2, 100, 4, 100};
  // A stride of two doubles reads 1, 2 and 4: rows 0 and 2 average 2.5 and all three average 7/3.
  // Rows 3 and -1 lie outside this three-row view.
  const StridedView<double> col(buf.data(), 3, 2 * sizeof(double));
  std::vector<double> scratch;
  EXPECT_EQ(mean_at_rows(col, {0, 2}, scratch).mean, 2.5);
  EXPECT_EQ(whole_mean(col, scratch).mean, 7.0 / 3.0);
  EXPECT_THROW(mean_at_rows(col, {0, 3}, scratch), std::out_of_range);
  EXPECT_THROW(mean_at_rows(col, {-1}, scratch), std::out_of_range);
}

TEST(RegionSelect, FirstIntervalRowsAndLocalTop) {
  const std::vector<double> c1{0, 0, 0, 1, 1, 2};
  const std::vector<double> c2{0, 1, 2, 3, 7, 9};
  std::vector<Index> rows;
  // Returns the largest second-column value over the rows the first column selects: [0, 1) takes
  // rows 0 to 2 with top 2, [1, 2] takes rows 3 to 5 with top 9, and an interval that holds no
  // value gives negative infinity. rows is cleared before each later call, so each check sees the
  // positions from one call only.
  EXPECT_EQ(select_first_with_top(view(c1), Interval{0, 1, false}, view(c2), rows), 2.0);
  EXPECT_EQ(rows, (std::vector<Index>{0, 1, 2}));
  rows.clear();
  EXPECT_EQ(select_first_with_top(view(c1), Interval{1, 2, true}, view(c2), rows), 9.0);
  EXPECT_EQ(rows, (std::vector<Index>{3, 4, 5}));
  rows.clear();
  EXPECT_EQ(select_first_with_top(view(c1), Interval{0.2, 0.4, false}, view(c2), rows),
            -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(rows.empty());
}

TEST(RegionSelect, NanInSecondColumnMakesTheLocalTopNan) {
  const std::vector<double> c1{0, 0, 5};
  const std::vector<double> c2{kNan, 1, 9};
  std::vector<Index> rows;
  // Row 0's NaN in the second column makes the top NaN, although both rows are still selected.
  EXPECT_TRUE(std::isnan(select_first_with_top(view(c1), Interval{0, 1, false}, view(c2), rows)));
  EXPECT_EQ(rows.size(), 2u);
}

TEST(RegionSelect, BoxNeedsBothIntervals) {
  const std::vector<double> c1{0, 0.5, 0.7, 0.7, 1, 2};
  const std::vector<std::int64_t> c2{0, 2, 9, 5, 7, 9};
  std::vector<Index> rows;
  // Rows 0 to 3 pass [0, 1) on c1. Of their c2 values 0, 2, 9 and 5, the closed [0, 5] keeps rows
  // 0, 1 and 3, and the half-open version also drops row 3.
  select_box(view(c1), Interval{0, 1, false}, view(c2), Interval{0, 5, true}, rows);
  EXPECT_EQ(rows, (std::vector<Index>{0, 1, 3}));
  rows.clear();
  select_box(view(c1), Interval{0, 1, false}, view(c2), Interval{0, 5, false}, rows);
  EXPECT_EQ(rows, (std::vector<Index>{0, 1}));
}

TEST(RegionSelect, ColumnsOfDifferentLengthsThrow) {
  const std::vector<double> c1{0, 1};
  const std::vector<double> c2{0};
  std::vector<Index> rows;
  // Columns of lengths 2 and 1 are refused with invalid_argument by both box and top selection.
  EXPECT_THROW(select_box(view(c1), Interval{0, 1, false}, view(c2), Interval{0, 1, false}, rows),
               std::invalid_argument);
  EXPECT_THROW(select_first_with_top(view(c1), Interval{0, 1, false}, view(c2), rows),
               std::invalid_argument);
}

TEST(RegionSelect, SubsetMaxOfPositionsFromAnotherColumnIsChecked) {
  const std::vector<double> c2{3, kNan, 9};
  // The positions may come from another column, so each is range-checked: 3 and -1 throw, and a
  // NaN at a chosen position makes the maximum NaN.
  EXPECT_EQ(subset_max(view(c2), {0, 2}), 9.0);
  EXPECT_TRUE(std::isnan(subset_max(view(c2), {0, 1})));
  EXPECT_THROW(subset_max(view(c2), {0, 3}), std::out_of_range);
  EXPECT_THROW(subset_max(view(c2), {-1}), std::out_of_range);
}

// The word scans (64 rows at a time, SSE2 for contiguous float64) against the row-by-row
// reference, over lengths around the word size, both layouts, NaN values, ties on the bounds and
// both closures.
class WordScanAgreesWithRowScan : public ::testing::TestWithParam<std::ptrdiff_t> {};

TEST_P(WordScanAgreesWithRowScan, SelectionMeanAndBox) {
  const std::ptrdiff_t n = GetParam();
  std::mt19937_64 gen(static_cast<std::uint64_t>(n) + 11);
  std::uniform_int_distribution<int> level(0, 20);
  // Interleaved two-column matrix: column 0 strided, plus a contiguous copy of it.
  std::vector<double> matrix(static_cast<std::size_t>(2 * n));
  std::vector<double> contiguous(static_cast<std::size_t>(n));
  std::vector<std::int64_t> ints(static_cast<std::size_t>(n));
  std::vector<double> scores(static_cast<std::size_t>(n));
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const int l = level(gen);
    // Levels 0 to 19 map to multiples of 0.25 up to 4.75, and level 20 maps to NaN. ints keeps the
    // level itself, so multiplying the bounds by 4 gives a comparable interval over the integers.
    const double v = l == 20 ? kNan : l / 4.0;  // many ties, some NaN
    matrix[static_cast<std::size_t>(2 * i)] = v;
    matrix[static_cast<std::size_t>(2 * i + 1)] = level(gen) / 2.0;
    contiguous[static_cast<std::size_t>(i)] = v;
    ints[static_cast<std::size_t>(i)] = l;
    // Scores span many powers of two, so their mean is sensitive to the order of summation.
    scores[static_cast<std::size_t>(i)] = std::ldexp(static_cast<double>(gen() % 1000), l - 10);
  }
  const StridedView<double> strided(matrix.data(), n, 2 * sizeof(double));
  const StridedView<double> second(matrix.data() + 1, n, 2 * sizeof(double));
  // The intervals pair both closures on the same bounds, a single point both closed and half-open,
  // and a range that holds every number.
  const Interval intervals[] = {{1.0, 3.0, false}, {1.0, 3.0, true}, {0.0, 4.75, true},
                                {2.5, 2.5, true},  {2.5, 2.5, false}, {-1.0, 100.0, false}};
  std::vector<double> scratch;
  for (const Interval& iv : intervals) {
    std::vector<Index> expected;
    select_interval(strided, iv, expected);
    for (const auto& col : {view(contiguous), strided}) {
      std::vector<Index> got;
      select_rows_in(col, iv, got);
      EXPECT_EQ(got, expected) << "n=" << n << " lb=" << iv.lb << " closed=" << iv.closed;
      const SliceSummary s = select_mean(col, iv, view(scores), scratch);
      std::vector<double> picked;
      for (Index r : expected) picked.push_back(scores[static_cast<std::size_t>(r)]);
      EXPECT_EQ(s.count, expected.size());
      // The mean is compared only when something was selected, since an empty selection's NaN mean
      // never equals itself.
      if (!picked.empty()) {
        EXPECT_EQ(s.mean, numpy_mean(picked.data(), picked.size()));
      }
    }
    std::vector<Index> from_ints;
    select_rows_in(view(ints), Interval{iv.lb * 4, iv.ub * 4, iv.closed}, from_ints);
    std::vector<Index> ints_expected;
    select_interval(view(ints), Interval{iv.lb * 4, iv.ub * 4, iv.closed}, ints_expected);
    EXPECT_EQ(from_ints, ints_expected);

    const Interval inner{2.0, 6.0, iv.closed};
    std::vector<Index> box;
    // The box must equal the first-interval rows filtered on the second column by inner.
    select_box(strided, iv, second, inner, box);
    std::vector<Index> box_expected = expected;
    filter_interval(second, inner, box_expected);
    EXPECT_EQ(box, box_expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, WordScanAgreesWithRowScan,
                         ::testing::Values(0, 1, 63, 64, 65, 127, 128, 1000, 4099, 20000));

}  // namespace
}  // namespace velto
