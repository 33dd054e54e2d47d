/*
 * Checks digitize, which with a false third argument maps each value of a strided column to the
 * number of interior edges at or below it, with NaN in the last bin. It is compared with a
 * std::upper_bound reference over several thread counts, with and without a ChunkCounts that
 * collects per-bin counts. It also checks digitize_second_axis, which folds a second column's bins
 * into the first column's ids to number the cells row-major, using the single-value digitize_one
 * as the reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/digitize.hpp"
#include "kernels/sorted_search.hpp"
#include "sample_columns.hpp"

namespace velto {
namespace {

TEST(Digitize, LeftBinsMatchSearchsortedRight) {
  const std::vector<double> values{-5.0, 1.0, 1.5, 2.0, 9.0, kNan};
  const StridedView<double> view(values.data(), static_cast<std::ptrdiff_t>(values.size()));
  // With edges {1, 2}, -5 goes to bin 0, and 1 and 1.5 go to bin 1, since a value equal to an edge
  // joins the bin above it. 2, 9 and NaN go to bin 2, the last.
  EXPECT_EQ(digitize<std::int32_t>(view, {1.0, 2.0}, false),
            (std::vector<std::int32_t>{0, 1, 1, 2, 2, 2}));
  // Uneven spacing.
  const std::vector<double> uneven{0.5, 5.0, 10.0, 10.5, 11.0, 0.0, 1.0};
  const StridedView<double> uv(uneven.data(), static_cast<std::ptrdiff_t>(uneven.size()));
  // For example, 10.5 has 0, 1 and 10 at or below it, so it lands in bin 3. 11 equals the last
  // edge, so it lands in bin 4.
  EXPECT_EQ(digitize<std::int32_t>(uv, {0.0, 1.0, 10.0, 11.0}, false),
            (std::vector<std::int32_t>{1, 2, 3, 3, 4, 1, 2}));
  // No interior edge: every row, NaN included, in bin 0.
  EXPECT_EQ(digitize<std::int32_t>(view, {}, false), (std::vector<std::int32_t>{0, 0, 0, 0, 0, 0}));
  // One interior edge.
  EXPECT_EQ(digitize<std::int32_t>(view, {1.5}, false),
            (std::vector<std::int32_t>{0, 0, 1, 1, 1, 1}));
  // A range of a few subnormals.
  const double t = 1e-310;
  const std::vector<double> tiny{0.0, t, 2 * t, 3 * t, 2.5 * t};
  // Subnormal edges t and 2t split values like ordinary ones: 0 goes to bin 0, t to bin 1, and 2t,
  // 2.5t and 3t to bin 2.
  EXPECT_EQ(digitize<std::int32_t>(StridedView<double>(tiny.data(), 5), {t, 2 * t}, false),
            (std::vector<std::int32_t>{0, 1, 2, 2, 2}));
}

// Reference ids: the count of interior edges not greater than x, found by std::upper_bound, or
// interior.size() (the last bin) for NaN.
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

TEST(Digitize, SameIdsAndCountsForEveryThreadCount) {
  const std::vector<double> v = samples::awkward_column(5000);
  // Strided, as a column of a matrix: every other value.
  std::vector<double> matrix(2 * v.size(), 99.0);
  // The 99.0 fillers between the column values must never show up in the ids.
  for (std::size_t i = 0; i < v.size(); ++i) matrix[2 * i] = v[i];
  // The third argument is the stride in bytes, two doubles here.
  const StridedView<double> view(matrix.data(), static_cast<std::ptrdiff_t>(v.size()),
                                 2 * sizeof(double));
  struct Case {
    const char* name;
    std::vector<double> interior;
  };
  std::vector<double> many;  // beyond the few-points path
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
    // There are k bins, one more than the interior edges.
    const std::size_t k = c.interior.size() + 1;
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
      ChunkCounts counts;
      EXPECT_EQ(digitize<std::int32_t>(view, c.interior, false, threads, &counts), expected)
          << c.name << " threads " << threads;
      // The per-chunk counts, summed, must equal a tally of the reference ids, whatever the thread
      // count.
      EXPECT_EQ(counts.totals(), count_groups(expected, k)) << c.name << " threads " << threads;
      // The same ids must come back when no ChunkCounts is passed.
      EXPECT_EQ(digitize<std::int32_t>(view, c.interior, false, threads), expected) << c.name;
    }
  }
  const std::vector<double> two{1.0, 2.0};
  // More threads than rows must still put exactly one row in each of the two bins.
  for (unsigned threads : {1u, 4u, 64u}) {
    ChunkCounts counts;
    EXPECT_EQ(
        digitize<std::int32_t>(StridedView<double>(two.data(), 2), {1.5}, false, threads, &counts),
        (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(counts.totals(), (std::vector<std::size_t>{1, 1}));
  }
}

// The second axis numbers every pair row-major from the two one-value lookups, for every thread
// count; right-closed bins on the second axis, NaN last.
TEST(Digitize, SecondAxisNumbersThePairsForEveryThreadCount) {
  // 300001 rows: chunks of unequal length, more rows than one chunk per thread.
  const std::size_t n = 300001;
  std::vector<double> x(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    x[2 * i] = std::fmod(static_cast<double>(i) * 0.6180339887, 1.0);
    // Every thousandth second-column value is NaN.
    x[2 * i + 1] = i % 1000 == 0 ? NAN : std::fmod(static_cast<double>(i) * 0.3819660113, 1.0);
  }
  // Five edges give six bins per axis, hence the factor 6 in the reference cell below.
  const std::vector<double> bins{0.1, 0.25, 0.5, 0.5000001, 0.9};
  std::vector<std::vector<std::int64_t>> cells;
  for (unsigned threads : {1u, 3u}) {
    std::vector<std::int64_t> c = digitize<std::int64_t>(
        StridedView<double>(x.data(), static_cast<std::ptrdiff_t>(n), 16), bins, false, threads);
    digitize_second_axis(StridedView<double>(x.data() + 1, static_cast<std::ptrdiff_t>(n), 16),
                         bins, true, c, threads);
    cells.push_back(c);
  }
  EXPECT_EQ(cells[0], cells[1]);
  for (std::size_t i = 0; i < n; ++i) {
    const auto want =
        static_cast<std::int64_t>(digitize_one(bins.data(), bins.size(), x[2 * i], false) * 6 +
                                  digitize_one(bins.data(), bins.size(), x[2 * i + 1], true));
    ASSERT_EQ(cells[0][i], want) << "row " << i;
  }
  std::vector<std::int64_t> short_cells(3, 0);
  // A four-row view against three cells throws std::invalid_argument.
  EXPECT_THROW(digitize_second_axis(StridedView<double>(x.data(), 4), bins, true, short_cells),
               std::invalid_argument);
}

}  // namespace
}  // namespace velto
