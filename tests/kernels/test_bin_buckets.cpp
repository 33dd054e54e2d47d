/*
 * Checks the binning kernels against small worked cases and against serial references. It covers
 * bucketing rows by bin id, turning values into bin ids by histogram edges or by interior edges,
 * scattering item bytes into per-bin outputs, capped distinct counts, first-extreme positions and
 * interval counts. Many tests run one input at several thread counts and expect the one-thread
 * answer, using columns with NaNs, infinities, signed zeros and values lying exactly on edges. The
 * scatter tests follow the order those kernels use: count ids per chunk, size each bin's output
 * from the totals, then scatter with the same counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernels/bin_buckets.hpp"

namespace velto {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Copies one bin's rows out of the bucket table, count(bin) entries starting at begin(bin). A bin
// holding rows 1 and 4 gives {1, 4}.
std::vector<Index> rows_of(const BinBuckets& b, std::size_t bin) {
  return std::vector<Index>(b.begin(bin), b.begin(bin) + b.count(bin));
}

TEST(BinBuckets, RowsKeepAscendingOrderWithinEachBin) {
  // Worked case: bin 0 collects rows 1 and 4, bin 1 row 3, and bin 2 rows 0, 2 and 6. The -1 at
  // row 5 is dropped, so six of the seven rows are bucketed.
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
  // With two bins the only valid indices are 0 and 1, so count(2) is expected to throw
  // std::out_of_range rather than read past the table.
  EXPECT_THROW(b.count(2), std::out_of_range);
}

// One histogram case. last_closed decides whether a value equal to the last edge falls into the
// last bin, and expected uses -1 for a value placed in no bin.
struct HistogramCase {
  const char* name;
  std::vector<double> values;
  std::vector<double> edges;
  bool last_closed;
  std::vector<std::int32_t> expected;
};

TEST(HistogramBinIds, HalfOpenBinsWithClosedLastBin) {
  // First case: edges 0..3 give bins [0,1), [1,2) and [2,3]. 1.0 and 2.0 sit on interior edges and
  // go to the bin above, and 3.0 stays in bin 2 only because the last bin is closed. In the uneven
  // case, 8.9 lies in [1,9) and so is bin 1, 9.0 starts bin 2, and 9.5 and the closed top 10.0
  // both fall in bin 3.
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
    // Each case views its vector as a contiguous column, and the case name is streamed into the
    // failure message.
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
  // 2.5t lies in [2t,3t], and 3t equals the closed last edge, so both land in bin 2 like 2t does.
  EXPECT_EQ(histogram_bin_ids(view, {0.0, t, 2 * t, 3 * t}, true),
            (std::vector<std::int32_t>{0, 1, 2, 2, 2}));
  // With interior edges t and 2t, 0 goes to bin 0, t ties right into bin 1, and everything from 2t
  // upward goes to bin 2.
  EXPECT_EQ(digitize_ids(view, {t, 2 * t}), (std::vector<std::int32_t>{0, 1, 2, 2, 2}));
}

TEST(ScatterById, CopiesItemsIntoTheirBinsInRowOrder) {
  const std::vector<std::int32_t> ids{1, 0, 1, -1, 0};
  const std::vector<double> v{10.0, 20.0, 30.0, 40.0, 50.0};
  // The -1 row counts toward no bin, so each of the two bins gets two rows.
  const std::vector<std::size_t> counts = count_ids(ids, 2);
  EXPECT_EQ(counts, (std::vector<std::size_t>{2, 2}));
  std::vector<double> bin0(2);
  std::vector<double> bin1(2);
  // Each bin's destination is a raw byte pointer into a vector already sized from the counts; the
  // call below passes sizeof(double) both as the source step and as the item size.
  const std::vector<char*> dst{reinterpret_cast<char*>(bin0.data()),
                               reinterpret_cast<char*>(bin1.data())};
  scatter_by_id(ids, reinterpret_cast<const char*>(v.data()), 5, sizeof(double), sizeof(double),
                dst);
  // Rows keep their order within each bin: bin 0 gets rows 1 and 4 (20, 50), and bin 1 gets rows 0
  // and 2 (10, 30).
  EXPECT_EQ(bin0, (std::vector<double>{20.0, 50.0}));
  EXPECT_EQ(bin1, (std::vector<double>{10.0, 30.0}));
  // Declaring only 3 source items for five ids is expected to throw std::out_of_range instead of
  // reading past the source.
  EXPECT_THROW(scatter_by_id(ids, reinterpret_cast<const char*>(v.data()), 3, sizeof(double),
                             sizeof(double), dst),
               std::out_of_range);
}

TEST(DigitizeIds, MatchesSearchsortedRight) {
  const std::vector<double> values{-5.0, 1.0, 1.5, 2.0, 9.0, kNan};
  const StridedView<double> view(values.data(), static_cast<std::ptrdiff_t>(values.size()));
  // With interior edges {1, 2}, -5 goes to bin 0, 1.0 and 1.5 to bin 1, and 2.0 and 9.0 to bin 2,
  // since ties go right. The NaN goes to the last bin, 2.
  EXPECT_EQ(digitize_ids(view, {1.0, 2.0}), (std::vector<std::int32_t>{0, 1, 1, 2, 2, 2}));
  // Uneven spacing: the guess from the mean spacing is settled by the edges.
  const std::vector<double> uneven{0.5, 5.0, 10.0, 10.5, 11.0, 0.0, 1.0};
  const StridedView<double> uv(uneven.data(), static_cast<std::ptrdiff_t>(uneven.size()));
  // Trace: 0.5 lies between 0 and 1, giving bin 1, and 5.0 lies between 1 and 10, giving bin 2.
  // 10.0 and 10.5 give bin 3, 11.0 gives bin 4, and the edge values 0.0 and 1.0 tie right into
  // bins 1 and 2.
  EXPECT_EQ(digitize_ids(uv, {0.0, 1.0, 10.0, 11.0}),
            (std::vector<std::int32_t>{1, 2, 3, 3, 4, 1, 2}));
  // No interior edge: every row, NaN included, in bin 0.
  EXPECT_EQ(digitize_ids(view, {}), (std::vector<std::int32_t>{0, 0, 0, 0, 0, 0}));
  // One interior edge.
  EXPECT_EQ(digitize_ids(view, {1.5}), (std::vector<std::int32_t>{0, 0, 1, 1, 1, 1}));
}

TEST(StrictlyIncreasing, RejectsRepeatsAndNan) {
  // An equal pair fails the strict order, and so does a NaN, because every comparison with NaN is
  // false.
  EXPECT_TRUE(strictly_increasing({0.0, 1.0, 2.0}));
  EXPECT_FALSE(strictly_increasing({0.0, 1.0, 1.0}));
  EXPECT_FALSE(strictly_increasing({0.0, kNan, 2.0}));
}

TEST(DistinctCountCapped, CountsLikeNumpyUniqueUpToTheCap) {
  const std::vector<double> f{0.0, -0.0, kNan, kNan, 1.0, 1.0};
  const StridedView<double> fv(f.data(), static_cast<std::ptrdiff_t>(f.size()));
  EXPECT_EQ(distinct_count_capped(fv, 10), 3u);  // 0 (both signs), NaN once, 1
  // The column has exactly three distinct values, but with cap 2 the result stops at cap + 1 = 3
  // either way.
  EXPECT_EQ(distinct_count_capped(fv, 2), 3u);   // beyond the cap: cap + 1
  // int64 values that round to the same double stay distinct.
  const std::vector<std::int64_t> big{(1LL << 53), (1LL << 53) + 1};
  // As int64, 2^53 and 2^53 + 1 compare unequal even though both convert to the same double.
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
  // The "cap zero" case gives 1 = cap + 1 because two values already exceed a cap of 0, while an
  // empty column gives 0 for any cap.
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
  // On ties the first position wins: the minimum 1.0 at positions 1 and 3 gives 1, and the maximum
  // 5.0 at positions 2 and 4 gives 2.
  const ExtremePositions e = extreme_positions(StridedView<double>(a.data(), 5));
  EXPECT_EQ(e.min_pos, 1);
  EXPECT_EQ(e.max_pos, 2);
  const std::vector<double> b{3.0, kNan, 5.0, kNan};
  // A NaN makes both positions the first NaN, position 1, and an empty view reports -1.
  const ExtremePositions n = extreme_positions(StridedView<double>(b.data(), 4));
  EXPECT_EQ(n.min_pos, 1);
  EXPECT_EQ(n.max_pos, 1);
  EXPECT_EQ(extreme_positions(StridedView<double>(b.data(), 0)).min_pos, -1);
}

TEST(CountInInterval, ClosureDecidesTheTopValue) {
  const std::vector<double> a{0.0, 1.0, 2.0, 3.0, kNan};
  const StridedView<double> v(a.data(), 5);
  // The count runs from lo up to hi, and closure decides whether hi itself counts. [0,3) holds 0,
  // 1 and 2, and [0,3] adds 3. The point [3,3] holds one value, the reversed [2,1] holds none, and
  // the NaN is never counted.
  EXPECT_EQ(count_in_interval(v, 0.0, 3.0, false), 3u);
  EXPECT_EQ(count_in_interval(v, 0.0, 3.0, true), 4u);
  EXPECT_EQ(count_in_interval(v, 3.0, 3.0, true), 1u);
  EXPECT_EQ(count_in_interval(v, 2.0, 1.0, true), 0u);
}

// A seeded column with ties on the edges, both infinities, NaNs and negative zero: the threaded
// passes must give the one-thread answer for every thread count, including more threads than rows.
std::vector<double> awkward_column(std::size_t n) {
  // Fixed seed 7 gives the same column on every run and at every thread count. The special values
  // repeat with a period of 97 rows.
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 11.0);
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (i % 97) {
      case 3: v[i] = kNan; break;
      case 5: v[i] = std::numeric_limits<double>::infinity(); break;
      case 7: v[i] = -std::numeric_limits<double>::infinity(); break;
      case 11: v[i] = static_cast<double>(i % 10); break;  // exactly on an edge
      // -0.0 tests whether signed zeros are placed and compared like 0.0.
      case 13: v[i] = -0.0; break;
      default: v[i] = u(gen);
    }
  }
  return v;
}

// Serial reference for digitize_ids: each value's bin is the number of interior edges <= x, found
// by upper_bound, and NaN goes after every edge, in bin interior.size(). For interior {1, 2}, x =
// 2.0 gives 2 and x = 0.5 gives 0.
std::vector<std::int32_t> searchsorted_right(const std::vector<double>& v,
                                             const std::vector<double>& interior) {
  std::vector<std::int32_t> out;
  for (double x : v) {
    out.push_back(std::isnan(x) ? static_cast<std::int32_t>(interior.size())
                                : static_cast<std::int32_t>(
                                      std::upper_bound(interior.begin(), interior.end(), x) -
                                      interior.begin()));
  }
  return out;
}

TEST(DigitizeIds, SameIdsAndCountsForEveryThreadCount) {
  const std::vector<double> v = awkward_column(5000);
  // Strided, as a column of a matrix: every other value.
  std::vector<double> matrix(2 * v.size(), 99.0);
  for (std::size_t i = 0; i < v.size(); ++i) matrix[2 * i] = v[i];
  // The third argument is the byte step between rows, here two doubles.
  const StridedView<double> view(matrix.data(), static_cast<std::ptrdiff_t>(v.size()),
                                 2 * sizeof(double));
  struct Case {
    const char* name;
    std::vector<double> interior;
  };
  std::vector<double> many;  // beyond the few-edges path
  // Forty edges from -1.0 in steps of 0.3, up to 10.7.
  for (int i = 0; i < 40; ++i) many.push_back(-1.0 + 0.3 * i);
  const std::vector<Case> cases{
      {"even", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"uneven with repeats", {0.0, 0.0, 0.5, 3.0, 3.0, 3.0, 10.0}},
      {"one edge", {2.0}},
      {"none", {}},
      {"many", many},
  };
  for (const auto& c : cases) {
    const std::vector<std::int32_t> expected = searchsorted_right(v, c.interior);
    // k = edges + 1 bins, so ids run from 0 to k - 1, with NaN in k - 1.
    const std::size_t k = c.interior.size() + 1;
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
      ChunkCounts counts;
      // The ChunkCounts filled during the pass must total the per-bin counts of the expected ids.
      // The call without counts must give the same ids.
      EXPECT_EQ(digitize_ids(view, c.interior, threads, &counts), expected)
          << c.name << " threads " << threads;
      EXPECT_EQ(counts.totals(), count_ids(expected, k)) << c.name << " threads " << threads;
      EXPECT_EQ(digitize_ids(view, c.interior, threads), expected) << c.name;
    }
  }
  const std::vector<double> two{1.0, 2.0};
  // Two rows at 4 or 64 threads: more threads than rows must still put one row in each bin.
  for (unsigned threads : {1u, 4u, 64u}) {
    ChunkCounts counts;
    EXPECT_EQ(digitize_ids(StridedView<double>(two.data(), 2), {1.5}, threads, &counts),
              (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(counts.totals(), (std::vector<std::size_t>{1, 1}));
  }
}

TEST(HistogramBinIds, SameIdsForEveryThreadCount) {
  const std::vector<double> v = awkward_column(3000);
  const StridedView<double> view(v.data(), static_cast<std::ptrdiff_t>(v.size()));
  const std::vector<double> edges{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The one-thread ids are the reference for every threaded call below.
  const std::vector<std::int32_t> one = histogram_bin_ids(view, edges, true, 1);
  for (unsigned threads : {2u, 5u, 16u}) {
    EXPECT_EQ(histogram_bin_ids(view, edges, true, threads), one) << threads;
  }
}

TEST(ScatterById, SeveralArraysInOnePassKeepRowOrderForEveryThreadCount) {
  std::mt19937 gen(3);
  std::uniform_int_distribution<int> pick(-1, 4);
  const std::size_t n = 4001;
  std::vector<std::int32_t> ids(n);
  for (auto& id : ids) id = pick(gen);
  std::vector<double> a(3 * n);  // strided source: column 1 of a 3-column matrix
  std::vector<std::int32_t> b(n);
  for (std::size_t r = 0; r < n; ++r) {
    // a holds r + 0.5 in column 1 and b holds r, so each scattered item shows which row it came
    // from.
    a[3 * r + 1] = static_cast<double>(r) + 0.5;
    b[r] = static_cast<std::int32_t>(r);
  }
  const std::size_t k = 5;
  for (unsigned threads : {1u, 2u, 7u}) {
    // The per-chunk counts must total what count_ids gives at the same thread count. The totals
    // then size each bin's outputs before the scatter.
    const ChunkCounts counts = count_ids_by_chunk(ids, k, threads);
    const std::vector<std::size_t> totals = counts.totals();
    EXPECT_EQ(totals, count_ids(ids, k, threads));
    std::vector<std::vector<double>> out_a(k);
    std::vector<std::vector<std::int32_t>> out_b(k);
    // As used here, the fields are: first byte, row count, byte step between rows, item size, and
    // then one destination per bin, pushed below.
    ScatterSource sa{reinterpret_cast<const char*>(a.data() + 1), static_cast<std::ptrdiff_t>(n),
                     3 * sizeof(double), sizeof(double), {}};
    ScatterSource sb{reinterpret_cast<const char*>(b.data()), static_cast<std::ptrdiff_t>(n),
                     sizeof(std::int32_t), sizeof(std::int32_t), {}};
    for (std::size_t bin = 0; bin < k; ++bin) {
      out_a[bin].resize(totals[bin]);
      out_b[bin].resize(totals[bin]);
      sa.dst.push_back(reinterpret_cast<char*>(out_a[bin].data()));
      sb.dst.push_back(reinterpret_cast<char*>(out_b[bin].data()));
    }
    // The second pass scatters sa twice into the same outputs, and the test expects out_a
    // unchanged and still in row order.
    for (const auto& sources : {std::vector<ScatterSource>{sa, sb},
                                std::vector<ScatterSource>{sa, sa}}) {
      scatter_by_id(ids, counts, sources);
      for (std::size_t bin = 0; bin < k; ++bin) {
        std::vector<std::int32_t> rows;
        // Serial expectation: the rows whose id equals the bin, in ascending row order.
        for (std::size_t r = 0; r < n; ++r) {
          if (ids[r] == static_cast<std::int32_t>(bin)) {
            rows.push_back(static_cast<std::int32_t>(r));
          }
        }
        std::vector<double> expected_a;
        for (std::int32_t r : rows) expected_a.push_back(static_cast<double>(r) + 0.5);
        EXPECT_EQ(out_a[bin], expected_a) << "bin " << bin << " threads " << threads;
        EXPECT_EQ(out_b[bin], rows) << "bin " << bin << " threads " << threads;
      }
    }
  }
  // Outputs for another number of bins are refused rather than overrun.
  const ChunkCounts three = count_ids_by_chunk(ids, 3, 2);
  std::vector<double> spare(n);
  const ScatterSource wrong{reinterpret_cast<const char*>(a.data()), static_cast<std::ptrdiff_t>(n),
                            sizeof(double), sizeof(double),
                            std::vector<char*>(k, reinterpret_cast<char*>(spare.data()))};
  EXPECT_THROW(scatter_by_id(ids, three, {wrong}), std::invalid_argument);
  // Here the 3 destinations match the counts, but the source declares only 10 rows for 4001 ids,
  // which is expected to raise std::out_of_range.
  const ScatterSource short_source{reinterpret_cast<const char*>(a.data()), 10, sizeof(double),
                                   sizeof(double),
                                   std::vector<char*>(3, reinterpret_cast<char*>(spare.data()))};
  EXPECT_THROW(scatter_by_id(ids, three, {short_source}), std::out_of_range);
}

TEST(ScatterById, ExtremesOfTheFirstArrayPerBinEqualAScanOfEachBin) {
  std::vector<double> no_nan = awkward_column(3001);
  for (double& x : no_nan) {
    // The NaNs are replaced by 1.0, so the loop covers a column with NaNs and one without.
    if (std::isnan(x)) x = 1.0;
  }
  for (const auto& v : {awkward_column(3001), no_nan}) {
    std::vector<double> matrix(2 * v.size());
    std::vector<double> scores(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      // The odd slots of the matrix hold the column, and scores hold each row's index as a second
      // source.
      matrix[2 * i + 1] = v[i];
      scores[i] = static_cast<double>(i);
    }
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> pick(-1, 6);
    std::vector<std::int32_t> ids(v.size());
    for (auto& id : ids) id = pick(gen);
    ids[0] = 6;  // a bin whose only row is first
    // Later rows move from bin 6 to bin 5, so bin 6 keeps only row 0.
    for (std::size_t i = 1; i < ids.size(); ++i) {
      if (ids[i] == 6) ids[i] = 5;
    }
    const std::size_t k = 8;  // bin 7 stays empty
    for (unsigned threads : {1u, 2u, 7u}) {
      const ChunkCounts counts = count_ids_by_chunk(ids, k, threads);
      const std::vector<std::size_t> totals = counts.totals();
      std::vector<std::vector<double>> out(k);
      std::vector<std::vector<double>> out_scores(k);
      ScatterSource col{reinterpret_cast<const char*>(matrix.data() + 1),
                        static_cast<std::ptrdiff_t>(v.size()), 2 * sizeof(double),
                        sizeof(double), {}};
      ScatterSource sc{reinterpret_cast<const char*>(scores.data()),
                       static_cast<std::ptrdiff_t>(v.size()), sizeof(double), sizeof(double), {}};
      for (std::size_t b = 0; b < k; ++b) {
        out[b].resize(totals[b]);
        out_scores[b].resize(totals[b]);
        col.dst.push_back(reinterpret_cast<char*>(out[b].data()));
        sc.dst.push_back(reinterpret_cast<char*>(out_scores[b].data()));
      }
      std::vector<ExtremePositions> ext;
      // ext gets one ExtremePositions per bin, taken over the first source's values in their order
      // within the bin. Each must match a scan of that bin's gathered output.
      scatter_by_id(ids, counts, {col, sc}, &ext);
      ASSERT_EQ(ext.size(), k);
      for (std::size_t b = 0; b < k; ++b) {
        const ExtremePositions want = extreme_positions(
            StridedView<double>(out[b].data(), static_cast<std::ptrdiff_t>(out[b].size())));
        EXPECT_EQ(ext[b].min_pos, want.min_pos) << "bin " << b << " threads " << threads;
        EXPECT_EQ(ext[b].max_pos, want.max_pos) << "bin " << b << " threads " << threads;
      }
      // The empty bin 7 reports -1, and bin 6's single row sits at position 0 of its output.
      EXPECT_EQ(ext[7].min_pos, -1);
      EXPECT_EQ(ext[6].min_pos, 0);
      // Other item sizes are copied but not scanned.
      ScatterSource narrow = sc;
      narrow.item_size = 4;
      // Only the second source is narrowed to 4 bytes while its step stays a double, yet the test
      // expects ext left empty.
      scatter_by_id(ids, counts, {col, narrow}, &ext);
      EXPECT_TRUE(ext.empty());
    }
  }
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
  // NaNs at 950 and 990: the first one, 950, must be reported whichever chunk holds it.
  late_nan[950] = kNan;
  late_nan[990] = kNan;
  std::vector<double> zeros(600, 1.0);
  zeros[100] = -0.0;
  // -0.0 at 100 and 0.0 at 500 compare equal as minima, so the first one, at 100, must win across
  // chunks.
  zeros[500] = 0.0;
  const std::vector<Case> cases{
      {"ties", ties},
      {"late NaN", late_nan},
      {"signed zeros", zeros},
      {"random", awkward_column(2000)},
      {"one value", {4.0}},
  };
  for (const auto& c : cases) {
    const StridedView<double> v(c.values.data(), static_cast<std::ptrdiff_t>(c.values.size()));
    // The one-thread positions are the reference. 100 threads is more than the one-value case has
    // rows.
    const ExtremePositions one = extreme_positions(v, 1);
    for (unsigned threads : {2u, 3u, 8u, 100u}) {
      const ExtremePositions e = extreme_positions(v, threads);
      EXPECT_EQ(e.min_pos, one.min_pos) << c.name << " threads " << threads;
      EXPECT_EQ(e.max_pos, one.max_pos) << c.name << " threads " << threads;
    }
  }
  // Positions checked directly: the minimum -1.0 first appears at 10, the maximum 5.0 at 300, and
  // the first NaN at 950.
  EXPECT_EQ(extreme_positions(StridedView<double>(ties.data(), 1000), 4).min_pos, 10);
  EXPECT_EQ(extreme_positions(StridedView<double>(ties.data(), 1000), 4).max_pos, 300);
  EXPECT_EQ(extreme_positions(StridedView<double>(late_nan.data(), 1000), 4).min_pos, 950);
}

}  // namespace
}  // namespace velto
