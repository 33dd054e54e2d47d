/*
 * Checks the batched region selectors against one selection per interval, with results that must
 * not change with the thread count: select_rows_in_each against select_rows_in, and
 * select_boxes_with_tops against select_box and interval_tops. Each batched call fills one row
 * list per region, in region order. The shared column rules are exercised too: NaN rows stay out,
 * any nonzero bool byte reads as 1, and int64 columns past 2^53 take exact integer bounds.
 * keep_rows_in then narrows a row list already chosen.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/column_extremes.hpp"
#include "kernels/interval_select.hpp"
#include "kernels/region_rows.hpp"
#include "sample_columns.hpp"

namespace velto {
namespace {

using samples::view;

// Reference result for one interval, built in a fresh vector on each call so that no rows carry
// over from another region.
template <typename T>
std::vector<Index> one_by_one(StridedView<T> col, Interval iv) {
  std::vector<Index> rows;
  select_rows_in(col, iv, rows);
  return rows;
}

TEST(RegionRows, IntervalsMatchOneSelectionPerRegion) {
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> u(0.0, 10.0);
  std::vector<double> col(300000);
  // Values are multiples of 0.1 in [0, 10], so 1.0, 2.0, 3.0 and 5.5 each occur many times, and an
  // open or closed bound decides real rows.
  for (double& v : col) v = std::round(u(gen) * 10.0) / 10.0;  // ties on the bounds
  col[7] = kNan;
  // The same bounds both half-open and closed, single points, and a lower bound above the upper
  // one; each must match the reference.
  const std::vector<Interval> intervals{{1.0, 2.0, false}, {1.0, 2.0, true},  {0.0, 10.0, true},
                                        {5.5, 5.5, true},  {3.0, 3.0, false}, {9.0, 1.0, false}};
  for (unsigned threads : {1u, 8u}) {
    std::vector<std::vector<Index>> rows;
    select_rows_in_each(view(col), intervals, rows, threads);
    ASSERT_EQ(rows.size(), intervals.size());
    for (std::size_t r = 0; r < intervals.size(); ++r) {
      EXPECT_EQ(rows[r], one_by_one(view(col), intervals[r]))
          << "region " << r << ", threads " << threads;
    }
  }
}

TEST(RegionRows, ColumnsAreReadByTheCommonRules) {
  // A double column at an odd address, bool bytes other than 0 and 1, int64 beyond 2^53.
  const std::vector<double> values = samples::awkward_column(1000);
  // One spare leading byte makes the doubles start at an address not aligned for double; the
  // reference reads the aligned copy in values.
  std::vector<char> buf(1 + values.size() * sizeof(double));
  std::memcpy(buf.data() + 1, values.data(), values.size() * sizeof(double));
  const StridedView<double> odd(buf.data() + 1, static_cast<std::ptrdiff_t>(values.size()),
                                sizeof(double));
  const std::vector<Interval> on_doubles{{0.0, 5.0, false}, {-1e300, 1e300, true}};
  std::vector<std::vector<Index>> rows;
  select_rows_in_each(odd, on_doubles, rows, 2);
  for (std::size_t r = 0; r < on_doubles.size(); ++r) {
    EXPECT_EQ(rows[r], one_by_one(view(values), on_doubles[r])) << "region " << r;
  }

  // Bytes 2 and 255 are selected along with 1 by [0.5, 1.5), so every nonzero byte counts as true.
  const std::vector<std::uint8_t> bytes{0, 2, 1, 0, 255, 1};
  const StridedView<bool> flags(bytes.data(), 6, 1);
  select_rows_in_each(flags, {{0.5, 1.5, false}}, rows, 1);
  EXPECT_EQ(rows[0], (std::vector<Index>{1, 2, 4, 5}));

  // 2^53 + 1 and 2^53 + 3 have no exact double, so the integer bounds decide: rows 1 and 2,
  // inclusive at big + 1 and exclusive at big + 3.
  constexpr std::int64_t big = std::int64_t{1} << 53;
  const std::vector<std::int64_t> ints{big, big + 1, big + 2, big + 3};
  const double d = static_cast<double>(big);
  const Interval exact =
      Interval{d, d + 4, false}.with_integer_lower({big + 1, 0}).with_integer_upper({big + 3, 0});
  select_rows_in_each(view(ints), {exact}, rows, 1);
  EXPECT_EQ(rows[0], (std::vector<Index>{1, 2}));
}

// A row enters box r only when c1 is in the r-th first interval and c2 is in the r-th second; row
// 5 has c2 = 6 but a NaN c1.
TEST(RegionRows, BoxesTestBothColumns) {
  const std::vector<double> c1{0.0, 1.0, 1.0, 2.0, 3.0, kNan};
  const std::vector<std::int64_t> c2{5, 6, 7, 6, 6, 6};
  std::vector<std::vector<Index>> rows;
  select_boxes(view(c1), {{1.0, 3.0, false}, {0.0, 3.0, true}}, view(c2),
               {{6.0, 7.0, false}, {6.0, 6.0, true}}, rows, 1);
  EXPECT_EQ(rows[0], (std::vector<Index>{1, 3}));
  EXPECT_EQ(rows[1], (std::vector<Index>{1, 3, 4}));
  // A 2-row second column against a 6-row first column is refused, even when there are no regions
  // to select.
  EXPECT_THROW(select_boxes(view(c1), {}, view(std::vector<double>(2)), {}, rows, 1),
               std::invalid_argument);
}

TEST(RegionRows, TestSideReportsLocalTopsAndKeepsTheUpperBound) {
  // Region 0: first interval [0, 2) holds rows 0, 1, 2 with second values 1, 4, 3: top 4.
  // Region 1: first interval [5, 6) holds no row. Region 2: a NaN second value in its interval.
  const std::vector<double> c1{0.0, 1.0, 1.5, 2.0, 3.0, 3.0};
  const std::vector<double> c2{1.0, 4.0, 3.0, 9.0, 2.0, kNan};
  const std::vector<Interval> first{{0.0, 2.0, false}, {5.0, 6.0, false}, {3.0, 3.0, true}};
  std::vector<std::vector<Index>> rows;
  // The second intervals closed until the tops decide.
  const IntervalTops tops = select_boxes_with_tops(
      view(c1), first, view(c2), {{1.0, 4.0, true}, {0.0, 1.0, true}, {0.0, 5.0, true}}, rows, 1);
  EXPECT_EQ(rows[0], (std::vector<Index>{0, 1, 2}));  // 4 kept: closure decided later
  EXPECT_EQ(tops.top[0], 4.0);
  EXPECT_EQ(tops.at[0], 1);
  // count covers the first interval alone, so region 2 counts rows 4 and 5 although row 5 fails
  // the second interval.
  EXPECT_EQ(tops.count, (std::vector<std::size_t>{3, 0, 2}));
  EXPECT_TRUE(rows[1].empty());
  EXPECT_TRUE(std::isnan(tops.top[2]));
  EXPECT_EQ(rows[2], (std::vector<Index>{4}));
  // A region that turns out open drops the rows on its upper bound.
  keep_rows_in(view(c2), Interval{1.0, 4.0, false}, rows[0]);
  EXPECT_EQ(rows[0], (std::vector<Index>{0, 2}));
  std::vector<Index> bad{9};
  EXPECT_THROW(keep_rows_in(view(c2), Interval{1.0, 4.0, false}, bad), std::out_of_range);
}

TEST(RegionRows, TopsAndRowsDoNotDependOnTheThreadCount) {
  std::mt19937_64 gen(11);
  std::normal_distribution<double> normal(0.0, 1.0);
  const std::size_t n = 400000;
  std::vector<double> c1(n), c2(n);
  for (std::size_t i = 0; i < n; ++i) {
    c1[i] = normal(gen);
    c2[i] = normal(gen);
  }
  c2[n - 3] = kNan;  // in the last chunk: the NaN must reach the combined top
  // c1 = 0.1 puts that row into first[1] = [0, 0.5), so region 1's top must come out NaN with
  // either thread count; that top is checked with isnan because NaN never equals NaN.
  c1[n - 3] = 0.1;
  const std::vector<Interval> first{{-1.0, 0.0, false}, {0.0, 0.5, false}, {2.0, 9.0, true}};
  const std::vector<Interval> second{{-0.5, 0.5, false}, {-9.0, 0.0, true}, {-1.0, 1.0, true}};
  std::vector<std::vector<Index>> serial, threaded;
  const IntervalTops tops1 = select_boxes_with_tops(view(c1), first, view(c2), second, serial, 1);
  const IntervalTops tops8 = select_boxes_with_tops(view(c1), first, view(c2), second, threaded, 8);
  EXPECT_EQ(serial, threaded);
  EXPECT_TRUE(std::isnan(tops1.top[1]) && std::isnan(tops8.top[1]));
  EXPECT_EQ(tops1.top[0], tops8.top[0]);
  EXPECT_EQ(tops1.top[2], tops8.top[2]);
  EXPECT_EQ(tops1.at, tops8.at);
  EXPECT_EQ(tops1.count, tops8.count);
  // The local top is the largest second value among the first interval's rows.
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    // c2[i] > top skips NaN, which holds here only because the NaN row falls in region 1 and not
    // in region 0.
    if (first[0].contains(c1[i]) && c2[i] > top) top = c2[i];
  }
  EXPECT_EQ(tops1.top[0], top);
  // The same tops as the local-top pass of the figures, and the same rows as one box at a time.
  const IntervalTops alone = interval_tops(view(c1), view(c2), first, 3);
  EXPECT_EQ(tops1.at, alone.at);
  EXPECT_EQ(tops1.count, alone.count);
  for (std::size_t r = 0; r < first.size(); ++r) {
    std::vector<Index> box;
    select_box(view(c1), first[r], view(c2), second[r], box);
    EXPECT_EQ(serial[r], box) << "region " << r;
  }
}

}  // namespace
}  // namespace velto
