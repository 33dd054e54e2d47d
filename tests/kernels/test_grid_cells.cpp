/*
 * Checks the grid-cell kernels against the plain results they must equal. Float32 rounding,
 * sorted_unique, digitize_one and search_left are checked on single values at their edges. Cell
 * numbers from the per-axis lookups then go through group_by_cell, whose offsets and order list
 * each cell's rows, and cell_means and cell_stats must equal numpy_mean of those rows gathered in
 * row order. Threaded passes are checked against serial ones, and errors raised inside worker
 * chunks must reach the caller.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "kernels/grid_cells.hpp"

namespace velto {
namespace {

TEST(GridCells, Float32RoundingMatchesIeeeIncludingOverflow) {
  EXPECT_EQ(round_to_float32(0.1), static_cast<double>(0.1f));
  EXPECT_EQ(round_to_float32(-INFINITY), -INFINITY);
  EXPECT_TRUE(std::isnan(round_to_float32(NAN)));
  const double max = static_cast<double>(FLT_MAX);
  // FLT_MAX's ulp is 2^104, so this is half an ulp. Adding a quarter ulp rounds back down. Adding
  // a half is a tie, and ties-to-even picks infinity because FLT_MAX's last mantissa bit is odd.
  const double half_ulp = std::ldexp(1.0, 103);
  EXPECT_EQ(round_to_float32(max + half_ulp / 2), max);   // rounds down to FLT_MAX
  EXPECT_EQ(round_to_float32(max + half_ulp), INFINITY);  // halfway: ties to even is infinity
  EXPECT_EQ(round_to_float32(-1e300), -INFINITY);
}

TEST(GridCells, SortedUniqueCollapsesNanLast) {
  // Eight inputs: the repeated 3 and 1 collapse, and both NaNs collapse into one value placed
  // after +inf, leaving five.
  const auto u = sorted_unique({3, NAN, -INFINITY, 1, 3, NAN, INFINITY, 1});
  ASSERT_EQ(u.size(), 5u);
  EXPECT_EQ(u[0], -INFINITY);
  EXPECT_EQ(u[1], 1);
  EXPECT_EQ(u[2], 3);
  EXPECT_EQ(u[3], INFINITY);
  EXPECT_TRUE(std::isnan(u[4]));
}

struct DigitizeCase {
  double v;
  // The expected index for each side mode; the bins are the same for both.
  std::size_t left;   // right = false
  std::size_t right;  // right = true
};

TEST(GridCells, DigitizeTiesInfinitiesAndNan) {
  const std::vector<double> bins{1.0, 2.0, 2.5};
  // With bins {1, 2, 2.5}, 1.0 gives 1 when right is false but 0 when true, and 2.5 gives 3 versus
  // 2. NaN gives 3, bins.size(), in both modes.
  const DigitizeCase cases[] = {{0.5, 0, 0},       {1.0, 1, 0},       {1.5, 1, 1},
                                {2.5, 3, 2},       {9.0, 3, 3},       {-INFINITY, 0, 0},
                                {INFINITY, 3, 3},  {NAN, 3, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(digitize_one(bins.data(), bins.size(), c.v, false), c.left) << c.v;
    EXPECT_EQ(digitize_one(bins.data(), bins.size(), c.v, true), c.right) << c.v;
  }
  // With no bins, every value lands in bin 0.
  EXPECT_EQ(digitize_one(nullptr, 0, 5.0, false), 0u);
}

TEST(GridCells, SearchLeftFindsTheEqualPoint) {
  const std::vector<double> grid{-INFINITY, 1.0, 2.0, INFINITY};
  EXPECT_EQ(search_left(grid.data(), grid.size(), -INFINITY), 0u);
  EXPECT_EQ(search_left(grid.data(), grid.size(), 2.0), 2u);
  EXPECT_EQ(search_left(grid.data(), grid.size(), INFINITY), 3u);
  // Each equal point, the infinities included, gives its own index, while NaN goes past the end at
  // index 4.
  EXPECT_EQ(search_left(grid.data(), grid.size(), NAN), 4u);
}

TEST(GridCells, GroupingIsStableAndCoversEveryRow) {
  const std::vector<std::int64_t> cells{2, 0, 2, 1, 0, 2};
  const CellRows g = group_by_cell(cells, 4);
  // Cells {2,0,2,1,0,2} count 2, 1, 3 and 0 rows, so the offsets are their running sums. The order
  // lists each cell's rows in row order: cell 0 holds 1 and 4, cell 1 holds 3, cell 2 holds 0, 2
  // and 5.
  EXPECT_EQ(g.offsets, (std::vector<Index>{0, 2, 3, 6, 6}));
  EXPECT_EQ(g.order, (std::vector<Index>{1, 4, 3, 0, 2, 5}));
  EXPECT_EQ(g.count(3), 0u);
  // A cell equal to the cell count, or a negative one, is out of range.
  EXPECT_THROW(group_by_cell({0, 4}, 4), std::out_of_range);
  EXPECT_THROW(group_by_cell({-1}, 4), std::out_of_range);
}

TEST(GridCells, CellMeansAreThePairwiseMeansOfEachCellInRowOrder) {
  // 200 rows alternate between two cells; each cell's mean must equal numpy's pairwise mean of
  // its rows gathered in order, and an empty cell gives NaN.
  std::vector<double> values(200);
  std::vector<std::int64_t> cells(200);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Every seventh value is ±1e16, so any other summation order would change the low bits and
    // fail the exact comparison.
    values[i] = (i % 7 == 0 ? 1e16 : 0.1 * static_cast<double>(i)) * (i % 3 == 0 ? -1 : 1);
    cells[i] = static_cast<std::int64_t>(i % 2);
  }
  // Three cells, but only 0 and 1 are used, so cell 2 stays empty.
  const CellRows g = group_by_cell(cells, 3);
  const auto means = cell_means(StridedView<double>(values.data(), 200), g);
  for (std::size_t c = 0; c < 2; ++c) {
    std::vector<double> subset;
    for (std::size_t i = c; i < values.size(); i += 2) subset.push_back(values[i]);
    EXPECT_EQ(means[c], numpy_mean(subset.data(), subset.size()));
  }
  EXPECT_TRUE(std::isnan(means[2]));
  const std::vector<std::int64_t> ints{1, 2, 3, 4};
  // Cell 0 holds 1 and 3 (mean 2) and cell 1 holds 2 and 4 (mean 3), both exact in float64.
  const CellStats exact = cell_stats_exact(StridedView<std::int64_t>(ints.data(), 4), {0, 1, 0, 1}, 2);
  EXPECT_TRUE(exact.exact);
  EXPECT_EQ(exact.means[0], 2.0);
  EXPECT_EQ(exact.means[1], 3.0);
  // Sums past 2^53 are not numpy's float64 sums any more (and could overflow): flagged.
  const std::vector<std::int64_t> big{INT64_MAX, INT64_MAX};
  EXPECT_FALSE(cell_stats_exact(StridedView<std::int64_t>(big.data(), 2), {0, 0}, 1).exact);
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

TEST(GridCells, ThreadedPassesEqualTheSerialOnes) {
  // 300001 rows: chunks of unequal length, more rows than one chunk per thread.
  const std::size_t n = 300001;
  std::vector<double> x(2 * n);
  std::vector<double> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[2 * i] = std::fmod(static_cast<double>(i) * 0.6180339887, 1.0);
    // Every thousandth second-axis value is NaN, which lands in the last bin, 5.
    x[2 * i + 1] = i % 1000 == 0 ? NAN : std::fmod(static_cast<double>(i) * 0.3819660113, 1.0);
    s[i] = std::fmod(static_cast<double>(i) * 0.7071067811, 3.0) - 1.0;
  }
  // Five edges give six bins per axis and 6 x 6 = 36 cells. The 16-byte step reads every second
  // double of the interleaved pairs.
  const std::vector<double> bins{0.1, 0.25, 0.5, 0.5000001, 0.9};
  std::vector<std::vector<std::int64_t>> cells(2);
  std::vector<CellStats> stats;
  for (unsigned threads : {1u, 3u}) {
    std::vector<std::int64_t> c;
    digitize(StridedView<double>(x.data(), static_cast<std::ptrdiff_t>(n), 16), bins.data(),
             bins.size(), false, c, threads);
    digitize_second_axis(StridedView<double>(x.data() + 1, static_cast<std::ptrdiff_t>(n), 16),
                         bins.data(), bins.size(), true, c, threads);
    stats.push_back(cell_stats(StridedView<double>(s.data(), static_cast<std::ptrdiff_t>(n)), c,
                               36, threads));
    cells[threads == 1 ? 0 : 1] = c;
  }
  EXPECT_EQ(cells[0], cells[1]);
  // every pair number is the row-major number of the two one-value lookups
  for (std::size_t i = 0; i < n; ++i) {
    // The first-axis bin times six (bins.size() + 1) plus the second-axis bin.
    const auto want = static_cast<std::int64_t>(
        digitize_one(bins.data(), bins.size(), x[2 * i], false) * 6 +
        digitize_one(bins.data(), bins.size(), x[2 * i + 1], true));
    ASSERT_EQ(cells[0][i], want) << "row " << i;
  }
  EXPECT_EQ(stats[0].counts, stats[1].counts);
  for (std::size_t c = 0; c < 36; ++c) {
    // Empty cells are skipped because their means are NaN, and NaN never compares equal.
    if (stats[0].counts[c] == 0) continue;
    EXPECT_EQ(stats[0].means[c], stats[1].means[c]) << c;
  }
  // and the serial means are the pairwise means of each cell's values in row order
  const CellRows g = group_by_cell(cells[0], 36);
  const auto direct = cell_means(StridedView<double>(s.data(), static_cast<std::ptrdiff_t>(n)), g);
  for (std::size_t c = 0; c < 36; ++c) {
    if (g.count(c) == 0) continue;
    EXPECT_EQ(direct[c], stats[0].means[c]) << c;
  }
}

TEST(GridCells, ChunkErrorsReachTheCaller) {
  const std::vector<double> v(200000, 1.0);
  // The view has 3 values for 2 cells, a length mismatch.
  EXPECT_THROW(cell_stats(StridedView<double>(v.data(), 3), {0, 0}, 1, 2), std::invalid_argument);
  std::vector<std::int64_t> c(200000, 0);
  // One out-of-range cell deep in the rows is thrown from a worker chunk and must still reach the
  // caller.
  c[150000] = 7;
  EXPECT_THROW(cell_stats(StridedView<double>(v.data(), 200000), c, 2, 4), std::out_of_range);
}

}  // namespace
}  // namespace velto

#include "kernels/distinct_values.hpp"

namespace velto {
namespace {

TEST(DistinctValues, CodesNumberTheSortedValuesWithNanLast) {
  const std::vector<double> v{2.5, NAN, -1.0, 2.5, 7.0, NAN, -0.0, 0.0};
  std::vector<std::int64_t> codes;
  const auto distinct = distinct_codes(StridedView<double>(v.data(), 8), codes);
  ASSERT_EQ(distinct.size(), 5u);  // -1, 0, 2.5, 7, NaN (-0.0 and 0.0 are one value)
  EXPECT_EQ(distinct[2], 2.5);
  EXPECT_TRUE(std::isnan(distinct[4]));
  // The sorted distinct values are -1, 0, 2.5, 7 and NaN, so 2.5 codes to 2, -0.0 and 0.0 both
  // code to 1, and every NaN codes to 4.
  EXPECT_EQ(codes, (std::vector<std::int64_t>{2, 4, 0, 2, 3, 4, 1, 1}));
  EXPECT_FALSE(at_most_one_value(StridedView<double>(v.data(), 8)));
  EXPECT_TRUE(at_most_one_value(StridedView<double>(v.data() + 1, 1)));
  const std::vector<double> nans{NAN, NAN};
  // All-NaN and empty views count as at most one value.
  EXPECT_TRUE(at_most_one_value(StridedView<double>(nans.data(), 2)));
  EXPECT_TRUE(at_most_one_value(StridedView<double>(nullptr, 0)));
  const std::vector<std::int64_t> ints{1, 1, 0};
  EXPECT_EQ(distinct_codes(StridedView<std::int64_t>(ints.data(), 3), codes).size(), 2u);
  // The distinct integers are 0 and 1, so the codes equal the values.
  EXPECT_EQ(codes, (std::vector<std::int64_t>{1, 1, 0}));
}

}  // namespace
}  // namespace velto
