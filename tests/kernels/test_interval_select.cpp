/*
 * Tests the interval selection kernels against a reference that checks one row at a time, and
 * against hand-traced cases. An Interval includes its lower bound and includes its upper bound
 * only when closed. select_rows_in lists the matching rows in ascending order and count_rows_in
 * counts them. select_box and keep_rows_in apply a second interval to a second column, and
 * select_mean averages a score column over the selected rows. Columns are StridedViews, so the
 * same calls run on contiguous vectors and on one column of a row-major matrix. int64 columns can
 * also carry exact integer bounds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/column_extremes.hpp"
#include "kernels/interval_select.hpp"
#include "kernels/slice_means.hpp"
#include "sample_columns.hpp"

namespace velto {
namespace {

using samples::view;

// Reference: the rows inside, one comparison per row.
template <typename T>
std::vector<Index> row_scan(StridedView<T> col, Interval iv) {
  // The reference decides each row with Interval::contains, so the kernels must match its closure
  // and NaN handling exactly.
  std::vector<Index> out;
  for (std::ptrdiff_t i = 0; i < col.size; ++i) {
    if (iv.contains(col[i])) out.push_back(static_cast<Index>(i));
  }
  return out;
}

struct SelectCase {
  double lb, ub;
  bool closed;
  std::vector<Index> expected;
};

TEST(IntervalSelect, BoundsAndNan) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> col{0, 1, 2, 3, nan};
  // Half-open [0, 3) drops the 3, closing the interval adds row 3, reversed bounds select nothing,
  // and a NaN upper bound selects nothing because every comparison with NaN is false. The NaN in
  // row 4 is never selected.
  const SelectCase cases[] = {
      {0, 3, false, {0, 1, 2}},
      {0, 3, true, {0, 1, 2, 3}},
      {3, 0, true, {}},
      {-1, nan, true, {}},
  };
  for (const auto& c : cases) {
    std::vector<Index> out;
    select_rows_in(StridedView<double>(col.data(), 5), Interval{c.lb, c.ub, c.closed}, out);
    EXPECT_EQ(out, c.expected) << "lb=" << c.lb << " ub=" << c.ub << " closed=" << c.closed;
    // For each case, the count must equal the length of the selection.
    EXPECT_EQ(count_rows_in(StridedView<double>(col.data(), 5), Interval{c.lb, c.ub, c.closed}),
              c.expected.size());
  }
}

TEST(IntervalSelect, StridedColumnOfAMatrix) {
  // Column 1 of a row-major 3x2 matrix.
  const std::vector<double> m{0, 5, 1, 6, 2, 7};
  // The stride is in bytes; starting at m[1] and stepping two doubles reads 5, 6 and 7.
  StridedView<double> col(m.data() + 1, 3, 2 * sizeof(double));
  std::vector<Index> out;
  select_rows_in(col, Interval{6, 7, true}, out);
  EXPECT_EQ(out, (std::vector<Index>{1, 2}));
  EXPECT_EQ(column_extremes(col).hi, 7.0);
  EXPECT_EQ(column_extremes(col).lo, 5.0);
}

TEST(IntervalSelect, CountClosureDecidesTheTopValue) {
  const std::vector<double> a{0.0, 1.0, 2.0, 3.0, kNan};
  const StridedView<double> v(a.data(), 5);
  EXPECT_EQ(count_rows_in(v, Interval{0.0, 3.0, false}), 3u);
  EXPECT_EQ(count_rows_in(v, Interval{0.0, 3.0, true}), 4u);
  // A closed [3, 3] holds exactly the value 3, while reversed bounds stay empty even when closed.
  EXPECT_EQ(count_rows_in(v, Interval{3.0, 3.0, true}), 1u);
  EXPECT_EQ(count_rows_in(v, Interval{2.0, 1.0, true}), 0u);
}

TEST(IntervalSelect, BoxNeedsBothIntervals) {
  const std::vector<double> c1{0, 0.5, 0.7, 0.7, 1, 2};
  const std::vector<std::int64_t> c2{0, 2, 9, 5, 7, 9};
  std::vector<Index> rows;
  // c1 in [0, 1) keeps rows 0 to 3, and c2 in [0, 5] keeps rows 0, 1 and 3 (values 0, 2 and 5), so
  // both together give {0, 1, 3}. The half-open second interval then drops row 3, whose value is
  // 5.
  select_box(view(c1), Interval{0, 1, false}, view(c2), Interval{0, 5, true}, rows);
  EXPECT_EQ(rows, (std::vector<Index>{0, 1, 3}));
  rows.clear();
  select_box(view(c1), Interval{0, 1, false}, view(c2), Interval{0, 5, false}, rows);
  EXPECT_EQ(rows, (std::vector<Index>{0, 1}));
}

TEST(IntervalSelect, ColumnsOfDifferentLengthsThrow) {
  const std::vector<double> c1{0, 1};
  const std::vector<double> c2{0};
  std::vector<Index> rows;
  // Columns of 2 and 1 rows throw std::invalid_argument, in select_box and in interval_tops alike.
  EXPECT_THROW(select_box(view(c1), Interval{0, 1, false}, view(c2), Interval{0, 1, false}, rows),
               std::invalid_argument);
  EXPECT_THROW(interval_tops(view(c1), view(c2), {Interval{0, 1, false}}), std::invalid_argument);
}

// int64 values beyond 2^53 share doubles with their neighbours; numpy compares them exactly with
// integer bounds, and in float64 with float bounds.
TEST(IntervalSelect, Int64ColumnsCompareExactlyWithIntegerBounds) {
  const std::int64_t t = std::int64_t{1} << 53;
  const std::vector<std::int64_t> col{t, t + 1, t + 2, t + 3};
  const Interval in_double(static_cast<double>(t + 1), static_cast<double>(t + 3), false);
  // The double bounds are 2^53 and 2^53 + 4: float64 comparison takes the first three rows.
  std::vector<Index> rows;
  // As doubles, the column reads 2^53, 2^53, 2^53 + 2 and 2^53 + 4, so [2^53, 2^53 + 4) keeps rows
  // 0, 1 and 2.
  select_rows_in(view(col), in_double, rows);
  EXPECT_EQ(rows, (std::vector<Index>{0, 1, 2}));
  // The exact bounds t + 1 and t + 3 keep rows 1 and 2 of the half-open interval. The second
  // member of each pair is 0 here; the cases below use -1 and +1 for a bound below or above the
  // int64 range.
  const Interval exact = in_double.with_integer_lower({t + 1, 0}).with_integer_upper({t + 3, 0});
  rows.clear();
  select_rows_in(view(col), exact, rows);
  EXPECT_EQ(rows, (std::vector<Index>{1, 2}));
  EXPECT_EQ(count_rows_in(view(col), exact), 2u);
  Interval closed(static_cast<double>(t + 1), static_cast<double>(t + 3), true);
  closed = closed.with_integer_lower({t + 1, 0}).with_integer_upper({t + 3, 0});
  // Closing the interval adds t + 3, giving 3 rows.
  EXPECT_EQ(count_rows_in(view(col), closed), 3u);
  // Bounds beyond the int64 range: everything above a bound below the range, nothing below it.
  const Interval all = exact.with_integer_lower({0, -1}).with_integer_upper({0, +1});
  EXPECT_EQ(count_rows_in(view(col), all), 4u);
  // An upper bound below the range, or a lower bound above it, leaves no row.
  EXPECT_EQ(count_rows_in(view(col), all.with_integer_upper({0, -1})), 0u);
  EXPECT_EQ(count_rows_in(view(col), all.with_integer_lower({0, +1})), 0u);
  // The integer bounds leave other columns to the double comparison.
  const std::vector<double> doubles{0.0, 1.0, 2.0};
  // The integer lower bound 9 is ignored for a double column, so [0.5, 2.0) over {0, 1, 2} keeps
  // only 1.0.
  EXPECT_EQ(count_rows_in(view(doubles), Interval(0.5, 2.0, false).with_integer_lower({9, 0})), 1u);
}

TEST(IntervalSelect, DoubleBoundsOnInt64ColumnsGiveTheFloat64Comparison) {
  const std::int64_t t = std::int64_t{1} << 62;
  std::vector<std::int64_t> col;
  // At 2^62 adjacent doubles are 1024 apart, so offsets such as 511, 512, 513 and 1023 to 1025
  // fall on either side of rounding boundaries when converted. The int64 extremes are included as
  // well.
  for (std::int64_t d : {-3, -1, 0, 1, 511, 512, 513, 1023, 1024, 1025}) col.push_back(t + d);
  col.push_back(std::numeric_limits<std::int64_t>::max());
  col.push_back(std::numeric_limits<std::int64_t>::min());
  // The bounds include values beyond the int64 range in both directions, NaN and infinity; each
  // pair is tried in both orders and with both closures.
  const double bounds[] = {static_cast<double>(t),
                           static_cast<double>(t) + 1024.0,
                           0.0,
                           9.3e18,
                           -9.3e18,
                           kNan,
                           std::numeric_limits<double>::infinity()};
  for (double lb : bounds) {
    for (double ub : bounds) {
      for (bool closed : {false, true}) {
        const Interval iv(lb, ub, closed);
        std::vector<Index> want;
        for (std::size_t i = 0; i < col.size(); ++i) {
          const double v = static_cast<double>(col[i]);
          // The expectation converts each value to double and then compares, with the lower bound
          // inclusive and the upper bound set by the closure; a NaN bound fails every comparison.
          if (lb <= v && (closed ? v <= ub : v < ub)) want.push_back(static_cast<Index>(i));
        }
        std::vector<Index> got;
        select_rows_in(view(col), iv, got);
        EXPECT_EQ(got, want) << "lb=" << lb << " ub=" << ub << " closed=" << closed;
      }
    }
  }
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
    const double v = l == 20 ? kNan : l / 4.0;  // many ties, some NaN
    matrix[static_cast<std::size_t>(2 * i)] = v;
    // The second column holds independent levels in halves from 0 to 10 and serves the box tests.
    matrix[static_cast<std::size_t>(2 * i + 1)] = level(gen) / 2.0;
    contiguous[static_cast<std::size_t>(i)] = v;
    ints[static_cast<std::size_t>(i)] = l;
    // Scores range from about 2^-10 to 2^10 times a number below 1000, so the order of addition
    // can change the rounded mean.
    scores[static_cast<std::size_t>(i)] = std::ldexp(static_cast<double>(gen() % 1000), l - 10);
  }
  const StridedView<double> strided(matrix.data(), n, 2 * sizeof(double));
  const StridedView<double> second(matrix.data() + 1, n, 2 * sizeof(double));
  const Interval intervals[] = {{1.0, 3.0, false}, {1.0, 3.0, true},  {0.0, 4.75, true},
                                {2.5, 2.5, true},  {2.5, 2.5, false}, {-1.0, 100.0, false}};
  std::vector<double> scratch;
  for (const Interval& iv : intervals) {
    const std::vector<Index> expected = row_scan(strided, iv);
    // The contiguous copy and the strided column must select the same rows.
    for (const auto& col : {view(contiguous), strided}) {
      std::vector<Index> got;
      select_rows_in(col, iv, got);
      EXPECT_EQ(got, expected) << "n=" << n << " lb=" << iv.lb << " closed=" << iv.closed;
      EXPECT_EQ(count_rows_in(col, iv), expected.size());
      const SliceSummary s = select_mean(col, iv, view(scores), scratch);
      std::vector<double> picked;
      for (Index r : expected) picked.push_back(scores[static_cast<std::size_t>(r)]);
      EXPECT_EQ(s.count, expected.size());
      if (!picked.empty()) {
        // This is an exact comparison with numpy_mean over the picked scores, so select_mean must
        // reproduce its rounding.
        EXPECT_EQ(s.mean, numpy_mean(picked.data(), picked.size()));
      }
    }
    std::vector<Index> from_ints;
    // ints holds the level whose quarter is the double value, so bounds times four pick the same
    // levels. Level 20, however, is NaN among the doubles and a plain 20 here, so the check is
    // against row_scan of ints itself.
    select_rows_in(view(ints), Interval{iv.lb * 4, iv.ub * 4, iv.closed}, from_ints);
    EXPECT_EQ(from_ints, row_scan(view(ints), Interval{iv.lb * 4, iv.ub * 4, iv.closed}));

    // The box expectation filters the first column's rows by this interval on the second column.
    const Interval inner{2.0, 6.0, iv.closed};
    std::vector<Index> box;
    select_box(strided, iv, second, inner, box);
    std::vector<Index> box_expected;
    for (Index r : expected) {
      if (inner.contains(second[r])) box_expected.push_back(r);
    }
    EXPECT_EQ(box, box_expected);
    std::vector<Index> kept = expected;
    // keep_rows_in filters an existing row list in place; starting from the first column's rows,
    // it must give the same rows as select_box.
    keep_rows_in(second, inner, kept);
    EXPECT_EQ(kept, box_expected);
  }
}

// The lengths put partial final words around 64 and 128 and include the empty column.
INSTANTIATE_TEST_SUITE_P(Lengths, WordScanAgreesWithRowScan,
                         ::testing::Values(0, 1, 63, 64, 65, 127, 128, 1000, 4099, 20000));

}  // namespace
}  // namespace velto
