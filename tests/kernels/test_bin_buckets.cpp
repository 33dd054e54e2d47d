#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kernels/bin_buckets.hpp"

namespace velto {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

std::vector<Index> rows_of(const BinBuckets& b, std::size_t bin) {
  return std::vector<Index>(b.begin(bin), b.begin(bin) + b.count(bin));
}

TEST(BinBuckets, RowsKeepAscendingOrderWithinEachBin) {
  const std::vector<std::int32_t> ids{2, 0, 2, 1, 0, -1, 2};
  const BinBuckets b = bucket_by_id(ids, 3);
  ASSERT_EQ(b.bins(), 3u);
  EXPECT_EQ(rows_of(b, 0), (std::vector<Index>{1, 4}));
  EXPECT_EQ(rows_of(b, 1), (std::vector<Index>{3}));
  EXPECT_EQ(rows_of(b, 2), (std::vector<Index>{0, 2, 6}));
  EXPECT_EQ(b.rows.size(), 6u);  // the row with id -1 is in no bin
}

TEST(BinBuckets, OutOfRangeBinIsAnIndexError) {
  const BinBuckets b = bucket_by_id({0, 1}, 2);
  EXPECT_THROW(b.count(2), std::out_of_range);
}

struct HistogramCase {
  const char* name;
  std::vector<double> values;
  std::vector<double> edges;
  bool last_closed;
  std::vector<std::int32_t> expected;
};

TEST(HistogramBinIds, HalfOpenBinsWithClosedLastBin) {
  const std::vector<HistogramCase> cases{
      {"interior edge goes up", {0.0, 1.0, 2.0, 3.0}, {0.0, 1.0, 2.0, 3.0}, true, {0, 1, 2, 2}},
      {"open last bin drops its top", {0.0, 3.0}, {0.0, 1.5, 3.0}, false, {0, -1}},
      {"outside and NaN", {-1.0, kNan, 4.0, 0.5}, {0.0, 1.0, 3.0}, true, {-1, -1, -1, 0}},
      {"single bin", {5.0, 5.0}, {4.5, 5.5}, false, {0, 0}},
      // Uneven edges: the guess from the mean width is corrected by the real edges.
      {"uneven edges", {0.5, 1.0, 8.9, 9.0, 9.5, 10.0}, {0.0, 1.0, 9.0, 9.5, 10.0}, true,
       {0, 1, 1, 2, 3, 3}},
  };
  for (const auto& c : cases) {
    const StridedView<double> view(c.values.data(), static_cast<std::ptrdiff_t>(c.values.size()));
    EXPECT_EQ(histogram_bin_ids(view, c.edges, c.last_closed), c.expected) << c.name;
  }
}

// A range of a few subnormals makes k / (last - first) overflow to infinity; the guessed bin must
// not come from converting an infinite or NaN offset to an integer.
TEST(HistogramBinIds, SubnormalRange) {
  const double t = 1e-310;
  const std::vector<double> values{0.0, t, 2 * t, 3 * t, 2.5 * t};
  const StridedView<double> view(values.data(), static_cast<std::ptrdiff_t>(values.size()));
  EXPECT_EQ(histogram_bin_ids(view, {0.0, t, 2 * t, 3 * t}, true),
            (std::vector<std::int32_t>{0, 1, 2, 2, 2}));
  EXPECT_EQ(digitize_ids(view, {t, 2 * t}), (std::vector<std::int32_t>{0, 1, 2, 2, 2}));
}

TEST(ScatterById, CopiesItemsIntoTheirBinsInRowOrder) {
  const std::vector<std::int32_t> ids{1, 0, 1, -1, 0};
  const std::vector<double> v{10.0, 20.0, 30.0, 40.0, 50.0};
  const std::vector<std::size_t> counts = count_ids(ids, 2);
  EXPECT_EQ(counts, (std::vector<std::size_t>{2, 2}));
  std::vector<double> bin0(2);
  std::vector<double> bin1(2);
  const std::vector<char*> dst{reinterpret_cast<char*>(bin0.data()),
                               reinterpret_cast<char*>(bin1.data())};
  scatter_by_id(ids, reinterpret_cast<const char*>(v.data()), 5, sizeof(double), sizeof(double),
                dst);
  EXPECT_EQ(bin0, (std::vector<double>{20.0, 50.0}));
  EXPECT_EQ(bin1, (std::vector<double>{10.0, 30.0}));
  EXPECT_THROW(scatter_by_id(ids, reinterpret_cast<const char*>(v.data()), 3, sizeof(double),
                             sizeof(double), dst),
               std::out_of_range);
}

TEST(DigitizeIds, MatchesSearchsortedRight) {
  const std::vector<double> values{-5.0, 1.0, 1.5, 2.0, 9.0, kNan};
  const StridedView<double> view(values.data(), static_cast<std::ptrdiff_t>(values.size()));
  EXPECT_EQ(digitize_ids(view, {1.0, 2.0}), (std::vector<std::int32_t>{0, 1, 1, 2, 2, 2}));
  // Uneven spacing: the guess from the mean spacing is settled by the edges.
  const std::vector<double> uneven{0.5, 5.0, 10.0, 10.5, 11.0, 0.0, 1.0};
  const StridedView<double> uv(uneven.data(), static_cast<std::ptrdiff_t>(uneven.size()));
  EXPECT_EQ(digitize_ids(uv, {0.0, 1.0, 10.0, 11.0}),
            (std::vector<std::int32_t>{1, 2, 3, 3, 4, 1, 2}));
  // No interior edge: every row, NaN included, in bin 0.
  EXPECT_EQ(digitize_ids(view, {}), (std::vector<std::int32_t>{0, 0, 0, 0, 0, 0}));
  // One interior edge.
  EXPECT_EQ(digitize_ids(view, {1.5}), (std::vector<std::int32_t>{0, 0, 1, 1, 1, 1}));
}

TEST(StrictlyIncreasing, RejectsRepeatsAndNan) {
  EXPECT_TRUE(strictly_increasing({0.0, 1.0, 2.0}));
  EXPECT_FALSE(strictly_increasing({0.0, 1.0, 1.0}));
  EXPECT_FALSE(strictly_increasing({0.0, kNan, 2.0}));
}

TEST(DistinctCountCapped, CountsLikeNumpyUniqueUpToTheCap) {
  const std::vector<double> f{0.0, -0.0, kNan, kNan, 1.0, 1.0};
  const StridedView<double> fv(f.data(), static_cast<std::ptrdiff_t>(f.size()));
  EXPECT_EQ(distinct_count_capped(fv, 10), 3u);  // 0 (both signs), NaN once, 1
  EXPECT_EQ(distinct_count_capped(fv, 2), 3u);   // beyond the cap: cap + 1
  // int64 values that round to the same double stay distinct.
  const std::vector<std::int64_t> big{(1LL << 53), (1LL << 53) + 1};
  const StridedView<std::int64_t> iv(big.data(), 2);
  EXPECT_EQ(distinct_count_capped(iv, 10), 2u);
}

TEST(DistinctCountCapped, TableOfColumns) {
  struct Case {
    const char* name;
    std::vector<double> values;
    std::size_t cap;
    std::size_t expected;
  };
  const std::vector<Case> cases{
      {"below cap", {1, 1, 2, 3, 3}, 10, 3},
      {"at cap", {1, 2, 3, 4}, 4, 4},
      {"above cap stops at cap + 1", {1, 2, 3, 4, 5, 6}, 4, 5},
      {"NaNs are one value", {kNan, 1, kNan, kNan}, 10, 2},
      {"signed zeros are one value", {0.0, -0.0}, 10, 1},
      {"empty", {}, 10, 0},
      {"cap zero", {1, 2}, 0, 1},
  };
  for (const auto& c : cases) {
    StridedView<double> v(c.values.data(), static_cast<std::ptrdiff_t>(c.values.size()));
    EXPECT_EQ(distinct_count_capped(v, c.cap), c.expected) << c.name;
  }
}

TEST(ExtremePositions, FirstExtremeOrFirstNan) {
  const std::vector<double> a{3.0, 1.0, 5.0, 1.0, 5.0};
  const ExtremePositions e = extreme_positions(StridedView<double>(a.data(), 5));
  EXPECT_EQ(e.min_pos, 1);
  EXPECT_EQ(e.max_pos, 2);
  const std::vector<double> b{3.0, kNan, 5.0, kNan};
  const ExtremePositions n = extreme_positions(StridedView<double>(b.data(), 4));
  EXPECT_EQ(n.min_pos, 1);
  EXPECT_EQ(n.max_pos, 1);
  EXPECT_EQ(extreme_positions(StridedView<double>(b.data(), 0)).min_pos, -1);
}

TEST(CountInInterval, ClosureDecidesTheTopValue) {
  const std::vector<double> a{0.0, 1.0, 2.0, 3.0, kNan};
  const StridedView<double> v(a.data(), 5);
  EXPECT_EQ(count_in_interval(v, 0.0, 3.0, false), 3u);
  EXPECT_EQ(count_in_interval(v, 0.0, 3.0, true), 4u);
  EXPECT_EQ(count_in_interval(v, 3.0, 3.0, true), 1u);
  EXPECT_EQ(count_in_interval(v, 2.0, 1.0, true), 0u);
}

}  // namespace
}  // namespace velto
