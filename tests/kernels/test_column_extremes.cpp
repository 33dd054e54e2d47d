#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kernels/column_extremes.hpp"

namespace velto {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Reference: the serial loops the threaded passes must reproduce.
Extremes serial_extremes(const std::vector<double>& v) {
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
  first[10] = kNan;    // skipped
  first[950] = -3.0;
  second[950] = kNan;  // propagates into its interval
  // [-5, -2), [-2, 0), [1, 3] closed, and an interval no row falls in.
  const std::vector<RowInterval> intervals = {
      {-5.0, -2.0, false}, {-2.0, 0.0, false}, {1.0, 3.0, true}, {100.0, 200.0, false}};
  IntervalTops want{std::vector<double>(4, 0.0), std::vector<char>(4, 0)};
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < intervals.size(); ++k) {
      const RowInterval& iv = intervals[k];
      const double a = first[i];
      if (!(a >= iv.lo && (a < iv.hi || (iv.closed && a <= iv.hi)))) continue;
      if (!want.present[k]) {
        want.top[k] = second[i];
        want.present[k] = 1;
      } else if (!std::isnan(want.top[k]) && (std::isnan(second[i]) || second[i] > want.top[k])) {
        want.top[k] = second[i];
      }
    }
  }
  EXPECT_TRUE(std::isnan(want.top[0]));
  EXPECT_EQ(want.present[3], 0);
  for (unsigned threads : {1u, 2u, 4u, 9u}) {
    const IntervalTops got = interval_tops(StridedView<double>(first.data(), n),
                                           StridedView<double>(second.data(), n), intervals,
                                           threads);
    ASSERT_EQ(got.present, want.present) << threads;
    for (std::size_t k = 0; k < intervals.size(); ++k) {
      if (!want.present[k]) continue;
      if (std::isnan(want.top[k])) {
        EXPECT_TRUE(std::isnan(got.top[k])) << k << " " << threads;
      } else {
        EXPECT_EQ(got.top[k], want.top[k]) << k << " " << threads;
      }
    }
  }
}

}  // namespace
}  // namespace velto
