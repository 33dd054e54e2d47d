/*
 * Checks the column-extreme kernels against serial references. These cover plain extremes with NaN
 * propagation and signed zeros, first-extreme positions, maxima at given positions, and interval
 * tops: the largest second-column value over the rows whose first-column value falls in each
 * interval. Threaded calls must give the one-thread answer, and int64 columns must compare exactly
 * beyond 2^53. second_upper_closed is checked for deciding, under two rules, whether a second
 * interval's upper bound is closed given its local top and the column's top.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/column_extremes.hpp"
#include "sample_columns.hpp"

namespace velto {
namespace {

using samples::view;

// Reference: the serial loops the threaded passes must reproduce.
Extremes serial_extremes(const std::vector<double>& v) {
  // Starts from a default Extremes. The first NaN ends the scan and becomes both ends. Strict <
  // and > keep the first of equal values, so with 0.0 before -0.0 the sign of 0.0 stays.
  Extremes e;
  for (double x : v) {
    if (std::isnan(x)) return Extremes{x, x};
    if (x < e.lo) e.lo = x;
    if (x > e.hi) e.hi = x;
  }
  return e;
}

std::vector<double> sample_column(std::size_t n, unsigned seed) {
  std::vector<double> v(n);
  unsigned s = seed;
  for (auto& x : v) {
    // A linear congruential step. The values (s >> 8) % 1000 / 100 - 5 sit on a 0.01 grid in [-5,
    // 4.99], so ties are frequent.
    s = s * 1103515245u + 12345u;
    x = static_cast<double>((s >> 8) % 1000) / 100.0 - 5.0;
  }
  return v;
}

TEST(ColumnExtremes, ThreadedPassEqualsTheSerialOneWithSignedZerosAndNan) {
  const std::size_t n = 1000;
  std::vector<double> zeros(n, 0.0);
  zeros[700] = -0.0;  // the first zero is kept, both serially and across chunks
  std::vector<double> late_nan = sample_column(n, 3);
  late_nan[900] = kNan;
  for (const auto& col : {sample_column(n, 1), zeros, late_nan}) {
    const Extremes want = serial_extremes(col);
    for (unsigned threads : {1u, 2u, 3u, 7u}) {
      const Extremes got = column_extremes(StridedView<double>(col.data(), n), threads);
      if (std::isnan(want.lo)) {
        EXPECT_TRUE(std::isnan(got.lo) && std::isnan(got.hi)) << threads;
      } else {
        EXPECT_EQ(got.lo, want.lo) << threads;
        EXPECT_EQ(got.hi, want.hi) << threads;
        // Signs are compared separately, because EXPECT_EQ treats 0.0 and -0.0 as equal.
        EXPECT_EQ(std::signbit(got.lo), std::signbit(want.lo)) << threads;
        EXPECT_EQ(std::signbit(got.hi), std::signbit(want.hi)) << threads;
      }
    }
  }
}

TEST(ColumnExtremes, IntervalTopsDoNotDependOnTheThreadCount) {
  const std::size_t n = 997;
  std::vector<double> first = sample_column(n, 5);
  std::vector<double> second = sample_column(n, 9);
  first[10] = kNan;  // skipped
  first[950] = -3.0;
  second[950] = kNan;  // propagates into its interval
  // [-5, -2), [-2, 0), [1, 3] closed, and an interval no row falls in.
  const std::vector<Interval> intervals = {
      {-5.0, -2.0, false}, {-2.0, 0.0, false}, {1.0, 3.0, true}, {100.0, 200.0, false}};
  // Serial reference: in each interval, the first row sets top and at. A later row replaces them
  // when it is NaN or larger, and once top is NaN it stays. A NaN in first fails the >= test and
  // joins no interval.
  IntervalTops want{std::vector<double>(4, 0.0), std::vector<std::ptrdiff_t>(4, -1),
                    std::vector<std::size_t>(4, 0)};
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < intervals.size(); ++k) {
      const Interval& iv = intervals[k];
      const double a = first[i];
      // Half-open [lb, ub) unless closed, which also admits ub.
      if (!(a >= iv.lb && (a < iv.ub || (iv.closed && a <= iv.ub)))) continue;
      if (want.count[k]++ == 0) {
        want.top[k] = second[i];
        want.at[k] = static_cast<std::ptrdiff_t>(i);
      } else if (!std::isnan(want.top[k]) && (std::isnan(second[i]) || second[i] > want.top[k])) {
        want.top[k] = second[i];
        want.at[k] = static_cast<std::ptrdiff_t>(i);
      }
    }
  }
  // first[950] = -3 lies in [-5, -2) and second[950] is NaN, so interval 0's top is NaN. Interval
  // 3 gets no rows.
  EXPECT_TRUE(std::isnan(want.top[0]));
  EXPECT_EQ(want.count[3], 0u);
  for (unsigned threads : {1u, 2u, 4u, 9u}) {
    const IntervalTops got =
        interval_tops(StridedView<double>(first.data(), n), StridedView<double>(second.data(), n),
                      intervals, threads);
    ASSERT_EQ(got.count, want.count) << threads;
    EXPECT_EQ(got.at, want.at) << threads;
    for (std::size_t k = 0; k < intervals.size(); ++k) {
      // Tops of intervals with no rows are not compared.
      if (!want.present(k)) continue;
      if (std::isnan(want.top[k])) {
        EXPECT_TRUE(std::isnan(got.top[k])) << k << " " << threads;
      } else {
        EXPECT_EQ(got.top[k], want.top[k]) << k << " " << threads;
      }
    }
  }
}

TEST(ExtremePositions, FirstExtremeOrFirstNan) {
  const std::vector<double> a{3.0, 1.0, 5.0, 1.0, 5.0};
  // Equal minima at positions 1 and 3 give 1, and equal maxima at 2 and 4 give 2.
  const ExtremePositions e = extreme_positions(StridedView<double>(a.data(), 5));
  EXPECT_EQ(e.min_pos, 1);
  EXPECT_EQ(e.max_pos, 2);
  const std::vector<double> b{3.0, kNan, 5.0, kNan};
  const ExtremePositions n = extreme_positions(StridedView<double>(b.data(), 4));
  EXPECT_EQ(n.min_pos, 1);
  EXPECT_EQ(n.max_pos, 1);
  EXPECT_EQ(extreme_positions(StridedView<double>(b.data(), 0)).min_pos, -1);
}

TEST(ExtremePositions, SameAsOnePassForEveryThreadCount) {
  struct Case {
    const char* name;
    std::vector<double> values;
  };
  std::vector<double> ties(1000, 2.0);
  ties[10] = ties[700] = -1.0;  // the first of equal minima wins across chunks
  ties[300] = ties[900] = 5.0;
  std::vector<double> late_nan = ties;
  late_nan[950] = kNan;
  late_nan[990] = kNan;
  std::vector<double> zeros(600, 1.0);
  zeros[100] = -0.0;
  zeros[500] = 0.0;
  const std::vector<Case> cases{
      {"ties", ties},          {"late NaN", late_nan},
      {"signed zeros", zeros}, {"random", samples::awkward_column(2000)},
      {"one value", {4.0}},
  };
  for (const auto& c : cases) {
    const StridedView<double> v(c.values.data(), static_cast<std::ptrdiff_t>(c.values.size()));
    // The one-thread positions are the reference for every thread count, including 100 threads on
    // a single value.
    const ExtremePositions one = extreme_positions(v, 1);
    for (unsigned threads : {2u, 3u, 8u, 100u}) {
      const ExtremePositions e = extreme_positions(v, threads);
      EXPECT_EQ(e.min_pos, one.min_pos) << c.name << " threads " << threads;
      EXPECT_EQ(e.max_pos, one.max_pos) << c.name << " threads " << threads;
    }
  }
  // Expected: minimum at 10, maximum at 300, and the first NaN at 950.
  EXPECT_EQ(extreme_positions(StridedView<double>(ties.data(), 1000), 4).min_pos, 10);
  EXPECT_EQ(extreme_positions(StridedView<double>(ties.data(), 1000), 4).max_pos, 300);
  EXPECT_EQ(extreme_positions(StridedView<double>(late_nan.data(), 1000), 4).min_pos, 950);
}

TEST(ColumnExtremes, ExtremesPropagateNan) {
  const std::vector<double> col{1, std::nan(""), 3};
  // The NaN in the middle makes both ends NaN.
  EXPECT_TRUE(std::isnan(column_extremes(StridedView<double>(col.data(), 3)).hi));
  EXPECT_TRUE(std::isnan(column_extremes(StridedView<double>(col.data(), 3)).lo));
}

TEST(ColumnExtremes, SubsetMaxOfPositionsFromAnotherColumnIsChecked) {
  const std::vector<double> c2{3, kNan, 9};
  // subset_max reads c2 at the given positions. The NaN at position 1 propagates, and 3 and -1 lie
  // outside the three-row view and throw.
  EXPECT_EQ(subset_max(view(c2), {0, 2}), 9.0);
  EXPECT_TRUE(std::isnan(subset_max(view(c2), {0, 1})));
  EXPECT_THROW(subset_max(view(c2), {0, 3}), std::out_of_range);
  EXPECT_THROW(subset_max(view(c2), {-1}), std::out_of_range);
}

TEST(ColumnExtremes, Int64ExtremesCompareExactly) {
  // 2^53 and 2^53 + 1 share a double; numpy's argmax finds the larger one.
  const std::int64_t t = std::int64_t{1} << 53;
  const std::vector<std::int64_t> col{t, t + 1, -t - 1, -t};
  for (unsigned threads : {1u, 2u, 4u}) {
    const ExtremePositions p = extreme_positions(view(col), threads);
    // The maximum t + 1 is at 1 and the minimum -t - 1 is at 2; read as doubles, t and t + 1 would
    // tie.
    EXPECT_EQ(p.max_pos, 1) << threads;
    EXPECT_EQ(p.min_pos, 2) << threads;
  }
  // Among positions 0, 1 and 3, the largest value, t + 1, is found at 1. An empty subset gives -1.
  EXPECT_EQ(subset_max_position(view(col), {0, 1, 3}), 1);
  EXPECT_EQ(subset_max_position(view(col), {}), -1);
}

TEST(ColumnExtremes, BothSignedZerosAreFound) {
  const std::vector<double> both{1.0, 0.0, 2.0, -0.0};
  const std::vector<double> positive{1.0, 0.0, 0.0};
  const std::vector<double> negative{-0.0, 3.0};
  // True only when both 0.0 and -0.0 occur. An empty view with a null pointer gives false.
  EXPECT_TRUE(holds_both_zeros(view(both)));
  EXPECT_FALSE(holds_both_zeros(view(positive)));
  EXPECT_FALSE(holds_both_zeros(view(negative)));
  EXPECT_FALSE(holds_both_zeros(StridedView<double>(nullptr, 0)));
}

TEST(IntervalTops, OneIntervalGivesTheLocalTopOfItsRows) {
  const std::vector<double> c1{0, 0, 0, 1, 1, 2};
  const std::vector<double> c2{0, 1, 2, 3, 7, 9};
  // [0,1) holds the rows with c1 = 0 (rows 0 to 2), and their top in c2 is 2, the same as
  // subset_max over those rows.
  IntervalTops t = interval_tops(view(c1), view(c2), {Interval{0, 1, false}});
  EXPECT_EQ(t.top[0], 2.0);
  EXPECT_EQ(t.count[0], 3u);  // rows 0, 1, 2
  EXPECT_EQ(subset_max(view(c2), {0, 1, 2}), 2.0);
  t = interval_tops(view(c1), view(c2), {Interval{1, 2, true}});
  EXPECT_EQ(t.top[0], 9.0);
  EXPECT_EQ(t.count[0], 3u);  // rows 3, 4, 5
  t = interval_tops(view(c1), view(c2), {Interval{0.2, 0.4, false}});
  // subset_max of no positions gives -inf, while an interval with no rows reports not present.
  EXPECT_EQ(subset_max(view(c2), {}), -std::numeric_limits<double>::infinity());
  EXPECT_FALSE(t.present(0));
}

TEST(IntervalTops, NanInSecondColumnMakesTheLocalTopNan) {
  const std::vector<double> c1{0, 0, 5};
  const std::vector<double> c2{kNan, 1, 9};
  // Row 0's NaN in c2 makes the top NaN. Row 2, with c1 = 5, is outside the interval.
  const IntervalTops t = interval_tops(view(c1), view(c2), {Interval{0, 1, false}});
  EXPECT_TRUE(std::isnan(t.top[0]));
  EXPECT_EQ(t.count[0], 2u);
}

TEST(IntervalTops, OneIntervalCountsTheRowsOfTheFirstColumn) {
  const std::vector<double> c1{0, 1, 2, 3, 4};
  const std::vector<double> c2{9, 5, 6, 7, 100};
  StridedView<double> v1(c1.data(), 5), v2(c2.data(), 5);
  // [1,4) holds c1 = 1, 2, 3, so the c2 values 5, 6, 7 give a top of 7.
  IntervalTops e = interval_tops(v1, v2, {Interval{1, 4, false}});
  EXPECT_EQ(e.count[0], 3u);
  EXPECT_EQ(e.top[0], 7.0);
  e = interval_tops(v1, v2, {Interval{10, 20, true}});
  EXPECT_EQ(e.count[0], 0u);
  const std::vector<double> with_nan{9, kNan, 6, 7, 100};
  // The closed [0,4] takes all five rows, and the NaN at row 1 makes the top NaN.
  e = interval_tops(v1, StridedView<double>(with_nan.data(), 5), {Interval{0, 4, true}});
  EXPECT_EQ(e.count[0], 5u);
  EXPECT_TRUE(std::isnan(e.top[0]));
  // A NaN bound holds no row.
  e = interval_tops(v1, v2, {Interval{kNan, 4, true}}, 3);
  EXPECT_FALSE(e.present(0));
}

TEST(IntervalTops, OverlappingIntervalsInOnePassMatchOneByOne) {
  const std::vector<double> c1{0.0, 1.0, 1.0, 2.0, 3.0, 3.0, kNan};
  const std::vector<double> c2{5.0, 1.0, 7.0, kNan, 2.0, 4.0, 9.0};
  // Out of order, touching, a point, none, and one that covers the others.
  const std::vector<Interval> firsts{
      {0.0, 1.0, true}, {2.0, 3.0, false}, {3.0, 3.0, true}, {8.0, 9.0, false}, {-1.0, 9.0, true}};
  for (unsigned threads : {1u, 3u}) {
    const IntervalTops all = interval_tops(view(c1), view(c2), firsts, threads);
    ASSERT_EQ(all.count.size(), firsts.size());
    for (std::size_t r = 0; r < firsts.size(); ++r) {
      // Each interval computed alone is the reference for the batched pass.
      const IntervalTops one = interval_tops(view(c1), view(c2), {firsts[r]});
      EXPECT_EQ(all.count[r], one.count[0]) << "interval " << r;
      EXPECT_EQ(all.at[r], one.at[0]) << "interval " << r;
      if (!one.present(0)) continue;
      EXPECT_TRUE(all.top[r] == one.top[0] || (std::isnan(all.top[r]) && std::isnan(one.top[0])))
          << "interval " << r;
    }
    // [0,1] holds rows 0 to 2 with c2 values 5, 1, 7, so the top is 7, at row 2.
    EXPECT_EQ(all.top[0], 7.0);
    EXPECT_EQ(all.at[0], 2);
    EXPECT_TRUE(std::isnan(all.top[1]));  // the NaN second value at c1 == 2
    // [3,3] holds rows 4 and 5, whose c2 values give a top of 4.
    EXPECT_EQ(all.count[2], 2u);
    EXPECT_EQ(all.top[2], 4.0);
    EXPECT_FALSE(all.present(3));
    EXPECT_EQ(all.count[4], 6u);  // every row but the NaN one
    EXPECT_TRUE(std::isnan(all.top[4]));
    // In the covering interval, the first NaN is at row 3, and at stays on that row.
    EXPECT_EQ(all.at[4], 3);
  }
}

TEST(IntervalTops, Int64ColumnsPlaceAndCompareBeyondDoublePrecision) {
  constexpr std::int64_t big = std::int64_t{1} << 53;
  // big and big + 1 share a double, so only integer comparisons tell them apart.
  const std::vector<std::int64_t> c1{big, big + 1, big + 2, big + 3, big + 1};
  const std::vector<std::int64_t> c2{big + 1, big, big + 1, big + 5, big};
  const StridedView<std::int64_t> v1(c1.data(), 5), v2(c2.data(), 5);
  // d is the double of big. Here the integer bounds set by with_integer_lower and
  // with_integer_upper decide membership, not d.
  const double d = static_cast<double>(big);
  // [big, big + 1) and [big + 1, big + 3) with exact integer bounds: ordered and disjoint.
  const Interval low =
      Interval{d, d, false}.with_integer_lower({big, 0}).with_integer_upper({big + 1, 0});
  const Interval high =
      Interval{d, d + 4, false}.with_integer_lower({big + 1, 0}).with_integer_upper({big + 3, 0});
  for (const std::vector<Interval>& intervals :
       {std::vector<Interval>{low, high}, std::vector<Interval>{high, low}}) {
    const IntervalTops t = interval_tops(v1, v2, intervals, 2);
    // The intervals are tried in both orders, and lo finds whichever slot holds the low interval.
    const std::size_t lo = intervals[0].lo_int == big ? 0 : 1;
    const std::size_t hi = 1 - lo;
    EXPECT_EQ(t.count[lo], 1u);  // row 0
    EXPECT_EQ(t.at[lo], 0);
    EXPECT_EQ(t.count[hi], 3u);  // rows 1, 2, 4
    // Row 2's big + 1 is the top; read as doubles it would tie with row 1's big.
    EXPECT_EQ(t.at[hi], 2);
  }
}

// The closure of a second interval at the local or the column's top, under both rules.
struct ClosureCase {
  const char* name;
  Top<double> local;
  Top<double> column;
  bool either;     // LocalClosure::local_or_column
  bool otherwise;  // LocalClosure::local_else_column
};

TEST(SecondUpperClosed, LocalTopFirstOrEitherTop) {
  const UpperBound ub{2.0};
  // A default Top stands for an interval with no rows or an empty column.
  const Top<double> none;
  // clang-format off
  const ClosureCase cases[] = {
      {"at the local top",              {true, 2.0},  {true, 3.0},  true,  true},
      {"at the column top only",        {true, 1.5},  {true, 2.0},  true,  false},
      {"no rows: the column decides",   none,         {true, 2.0},  true,  true},
      {"no rows, below the column top", none,         {true, 3.0},  false, false},
      {"no rows, empty column",         none,         none,         false, false},
      {"NaN local top",                 {true, kNan}, {true, 2.0},  true,  false},
      {"NaN local and column tops",     {true, kNan}, {true, kNan}, false, false},
      {"below both tops",               {true, 1.0},  {true, 3.0},  false, false},
  };
  // clang-format on
  for (const ClosureCase& c : cases) {
    // The cases show local_or_column closing when either present top equals the bound.
    // local_else_column uses the local top when there is one and the column top only when there is
    // none. At "column top only", 1.5 != 2, so the bound closes under the first rule but not the
    // second.
    EXPECT_EQ(second_upper_closed(ub, c.local, c.column, LocalClosure::local_or_column), c.either)
        << c.name;
    EXPECT_EQ(second_upper_closed(ub, c.local, c.column, LocalClosure::local_else_column),
              c.otherwise)
        << c.name;
  }
  const Top<double> nan_top{true, kNan};
  // A NaN bound equals no top, not even a NaN one.
  EXPECT_FALSE(
      second_upper_closed(UpperBound{kNan}, nan_top, nan_top, LocalClosure::local_or_column));
}

TEST(SecondUpperClosed, Int64TopsCompareExactlyWithIntegerBoundsOnly) {
  constexpr std::int64_t big = std::int64_t{1} << 53;
  const double d = static_cast<double>(big);  // also the double of big + 1
  const Top<std::int64_t> top{true, big + 1};
  const Top<std::int64_t> none;
  struct Case {
    const char* name;
    UpperBound ub;
    bool closed;
  };
  // clang-format off
  const Case cases[] = {
      {"integer bound on the top",         {d, true, {big + 1, 0}}, true},
      {"integer bound one below",          {d, true, {big, 0}},     false},
      {"integer bound beyond int64",       {d, true, {0, 1}},       false},
      {"double bound: compared in double", {d},                     true},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Having the top only as the local one or only as the column's must give the same closure.
    EXPECT_EQ(second_upper_closed(c.ub, top, none, LocalClosure::local_else_column), c.closed)
        << c.name;
    EXPECT_EQ(second_upper_closed(c.ub, none, top, LocalClosure::local_or_column), c.closed)
        << c.name;
  }
}

TEST(SecondUpperClosed, LocalTopIsReadInTheColumnsOwnType) {
  constexpr std::int64_t big = std::int64_t{1} << 53;
  const std::vector<std::int64_t> c1{0, 0, 1, 5};
  const std::vector<std::int64_t> c2{big, big + 1, 7, 9};
  const StridedView<std::int64_t> v2(c2.data(), 4);
  // [0,1) holds rows 0 and 1 (c2 = big and big + 1). The closed [2,3] holds no row, since c1 is 0,
  // 0, 1, 5.
  const IntervalTops t = interval_tops(view(c1), v2, {Interval{0, 1, false}, Interval{2, 3, true}});
  const Top<std::int64_t> first = local_top(v2, t, 0);
  EXPECT_TRUE(first.present);
  // Read as int64 the top stays big + 1; read through a double it would equal big.
  EXPECT_EQ(first.value, big + 1);
  EXPECT_FALSE(local_top(v2, t, 1).present);
  // Index 2 lies past the two intervals and throws.
  EXPECT_THROW(local_top(v2, t, 2), std::out_of_range);
}

}  // namespace
}  // namespace velto
