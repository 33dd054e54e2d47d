/*
 * Checks the row-grouping kernels against hand-traced cases and brute-force scans. group_rows
 * turns a group id per row into a RowGroups: rows is one flat list of row indices, and offsets
 * marks where each group's slice of that list begins and ends. Rows keep ascending order inside
 * each group, negative ids are dropped, and ids at or past the group count throw. The scatter
 * tests follow a fixed order of calls: count_groups_by_chunk first, then output buffers sized from
 * its totals, then scatter_by_group with those same counts. scatter_by_group copies each source's
 * items into per-group destinations and, when asked, reports where each group's extremes sit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/group_rows.hpp"
#include "sample_columns.hpp"

namespace velto {
namespace {

using samples::awkward_column;

TEST(RowGroups, RowsKeepAscendingOrderWithinEachGroup) {
  // Row 5 carries -1 and joins no group; every other row goes to the group its id names, so group
  // 0 gets rows 1 and 4, group 1 gets row 3 and group 2 gets rows 0, 2 and 6.
  const std::vector<std::int32_t> ids{2, 0, 2, 1, 0, -1, 2};
  const RowGroups b = group_rows(ids, 3);
  ASSERT_EQ(b.groups(), 3u);
  EXPECT_EQ(b.rows_of(0), (std::vector<Index>{1, 4}));
  EXPECT_EQ(b.rows_of(1), (std::vector<Index>{3}));
  EXPECT_EQ(b.rows_of(2), (std::vector<Index>{0, 2, 6}));
  EXPECT_EQ(b.rows.size(), 6u);  // the row with id -1 is in no group
}

TEST(RowGroups, OutOfRangeGroupIsAnIndexError) {
  const RowGroups b = group_rows(std::vector<std::int32_t>{0, 1}, 2);
  // With two groups the valid arguments to count are 0 and 1, so 2 throws std::out_of_range.
  EXPECT_THROW(b.count(2), std::out_of_range);
}

TEST(RowGroups, Int64IdsGroupStablyAndCoverEveryRow) {
  const std::vector<std::int64_t> cells{2, 0, 2, 1, 0, 2};
  const RowGroups g = group_rows(cells, 4);
  // Counts per group are 2, 1, 3 and 0, and offsets holds their running sums with a leading zero,
  // one entry more than the groups; group g's rows are rows[offsets[g]] up to, but not including,
  // rows[offsets[g+1]].
  EXPECT_EQ(g.offsets, (std::vector<Index>{0, 2, 3, 6, 6}));
  EXPECT_EQ(g.rows, (std::vector<Index>{1, 4, 3, 0, 2, 5}));
  // Group 3 has no rows, so offsets[3] and offsets[4] are both 6.
  EXPECT_EQ(g.count(3), 0u);
  // An id beyond the groups is the caller's error; a negative id is a row in no group.
  EXPECT_THROW(group_rows(std::vector<std::int64_t>{0, 4}, 4), std::out_of_range);
  // With ids {-1, 0} only row 1 has a group, so rows holds the single index 1.
  EXPECT_EQ(group_rows(std::vector<std::int64_t>{-1, 0}, 4).rows, (std::vector<Index>{1}));
}

TEST(ScatterByGroup, CopiesItemsIntoTheirGroupsInRowOrder) {
  const std::vector<std::int32_t> ids{1, 0, 1, -1, 0};
  const std::vector<double> v{10.0, 20.0, 30.0, 40.0, 50.0};
  // Totals are {2, 2}: group 0 has rows 1 and 4, group 1 has rows 0 and 2, and the -1 row is not
  // counted. Each destination buffer below is sized from these totals.
  const ChunkCounts counts = count_groups_by_chunk(ids, 2);
  EXPECT_EQ(counts.totals(), (std::vector<std::size_t>{2, 2}));
  std::vector<double> bin0(2);
  std::vector<double> bin1(2);
  // One destination pointer per group, in group order, and each needs room for that group's total.
  const std::vector<char*> dst{reinterpret_cast<char*>(bin0.data()),
                               reinterpret_cast<char*>(bin1.data())};
  // The source fields give the first item, the row count, the byte step between rows, the item
  // size and the destinations. Row 3's 40.0 has no group and is written nowhere.
  scatter_by_group(ids, counts,
                   {ScatterSource{reinterpret_cast<const char*>(v.data()), 5, sizeof(double),
                                  sizeof(double), dst}});
  EXPECT_EQ(bin0, (std::vector<double>{20.0, 50.0}));
  EXPECT_EQ(bin1, (std::vector<double>{10.0, 30.0}));
  // The source claims 3 rows while ids has 5, so the call throws before copying.
  EXPECT_THROW(scatter_by_group(ids, counts,
                                {ScatterSource{reinterpret_cast<const char*>(v.data()), 3,
                                               sizeof(double), sizeof(double), dst}}),
               std::out_of_range);
  // An id beyond the groups is refused before anything is counted or written.
  EXPECT_THROW(count_groups_by_chunk(std::vector<std::int32_t>{0, 2}, 2), std::out_of_range);
}

TEST(ScatterByGroup, SeveralArraysInOnePassKeepRowOrderForEveryThreadCount) {
  std::mt19937 gen(3);
  std::uniform_int_distribution<int> pick(-1, 4);
  const std::size_t n = 4001;
  std::vector<std::int32_t> ids(n);
  for (auto& id : ids) id = pick(gen);
  std::vector<double> a(3 * n);  // strided source: column 1 of a 3-column matrix
  std::vector<std::int32_t> b(n);
  for (std::size_t r = 0; r < n; ++r) {
    a[3 * r + 1] = static_cast<double>(r) + 0.5;
    b[r] = static_cast<std::int32_t>(r);
  }
  const std::size_t k = 5;
  // Each thread count splits the rows into a different number of chunks, yet the scatter must
  // still come out in global row order, and the chunked totals must equal those from count_groups.
  for (unsigned threads : {1u, 2u, 7u}) {
    const ChunkCounts counts = count_groups_by_chunk(ids, k, threads);
    const std::vector<std::size_t> totals = counts.totals();
    EXPECT_EQ(totals, count_groups(ids, k, threads));
    std::vector<std::vector<double>> out_a(k);
    std::vector<std::vector<std::int32_t>> out_b(k);
    // The source starts at a[1] with a stride of three doubles, so row r reads a[3r+1], which was
    // set to r + 0.5.
    ScatterSource sa{reinterpret_cast<const char*>(a.data() + 1),
                     static_cast<std::ptrdiff_t>(n),
                     3 * sizeof(double),
                     sizeof(double),
                     {}};
    ScatterSource sb{reinterpret_cast<const char*>(b.data()),
                     static_cast<std::ptrdiff_t>(n),
                     sizeof(std::int32_t),
                     sizeof(std::int32_t),
                     {}};
    // Destinations are pushed in group order, so dst[bin] is the buffer for group bin.
    for (std::size_t bin = 0; bin < k; ++bin) {
      out_a[bin].resize(totals[bin]);
      out_b[bin].resize(totals[bin]);
      sa.dst.push_back(reinterpret_cast<char*>(out_a[bin].data()));
      sb.dst.push_back(reinterpret_cast<char*>(out_b[bin].data()));
    }
    // The second pass gives sa twice with the same destinations: both copies write the same values
    // to the same slots, so out_a must still match, and out_b keeps what the first pass wrote.
    for (const auto& sources :
         {std::vector<ScatterSource>{sa, sb}, std::vector<ScatterSource>{sa, sa}}) {
      scatter_by_group(ids, counts, sources);
      for (std::size_t bin = 0; bin < k; ++bin) {
        std::vector<std::int32_t> rows;
        for (std::size_t r = 0; r < n; ++r) {
          // The brute-force expectation collects every row whose id equals bin, in ascending
          // order.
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
  // Outputs for another number of groups are refused rather than overrun.
  std::vector<std::int32_t> within_three = ids;
  // Ids 3 and 4 become -1, so every id fits in three groups.
  for (auto& id : within_three) id = id < 3 ? id : -1;
  const ChunkCounts three = count_groups_by_chunk(within_three, 3, 2);
  std::vector<double> spare(n);
  // The five destinations here do not match the three groups that the counts were built for, so
  // the call throws std::invalid_argument.
  const ScatterSource wrong{reinterpret_cast<const char*>(a.data()), static_cast<std::ptrdiff_t>(n),
                            sizeof(double), sizeof(double),
                            std::vector<char*>(k, reinterpret_cast<char*>(spare.data()))};
  EXPECT_THROW(scatter_by_group(within_three, three, {wrong}), std::invalid_argument);
  // Only 10 source rows against 4001 ids gives std::out_of_range.
  const ScatterSource short_source{reinterpret_cast<const char*>(a.data()), 10, sizeof(double),
                                   sizeof(double),
                                   std::vector<char*>(3, reinterpret_cast<char*>(spare.data()))};
  EXPECT_THROW(scatter_by_group(within_three, three, {short_source}), std::out_of_range);
}

// The test runs once on the sample column as given and once with its NaNs replaced by 1.0. For
// each group, the extreme positions that scatter_by_group reports for the first source must equal
// a direct extreme_positions scan over that group's output.
TEST(ScatterByGroup, ExtremesOfTheFirstArrayPerGroupEqualAScanOfEachGroup) {
  std::vector<double> no_nan = awkward_column(3001);
  for (double& x : no_nan) {
    if (std::isnan(x)) x = 1.0;
  }
  for (const auto& v : {awkward_column(3001), no_nan}) {
    std::vector<double> matrix(2 * v.size());
    std::vector<double> scores(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      matrix[2 * i + 1] = v[i];
      scores[i] = static_cast<double>(i);
    }
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> pick(-1, 6);
    std::vector<std::int32_t> ids(v.size());
    for (auto& id : ids) id = pick(gen);
    ids[0] = 6;  // a bin whose only row is first
    // Every later 6 becomes 5, so group 6 holds only row 0, and pick never yields 7.
    for (std::size_t i = 1; i < ids.size(); ++i) {
      if (ids[i] == 6) ids[i] = 5;
    }
    const std::size_t k = 8;  // bin 7 stays empty
    for (unsigned threads : {1u, 2u, 7u}) {
      const ChunkCounts counts = count_groups_by_chunk(ids, k, threads);
      const std::vector<std::size_t> totals = counts.totals();
      std::vector<std::vector<double>> out(k);
      std::vector<std::vector<double>> out_scores(k);
      // Column 1 of a two-column matrix, read with a stride of two doubles. As the first source,
      // its values are the ones scanned for extremes.
      ScatterSource col{reinterpret_cast<const char*>(matrix.data() + 1),
                        static_cast<std::ptrdiff_t>(v.size()),
                        2 * sizeof(double),
                        sizeof(double),
                        {}};
      ScatterSource sc{reinterpret_cast<const char*>(scores.data()),
                       static_cast<std::ptrdiff_t>(v.size()),
                       sizeof(double),
                       sizeof(double),
                       {}};
      for (std::size_t b = 0; b < k; ++b) {
        out[b].resize(totals[b]);
        out_scores[b].resize(totals[b]);
        col.dst.push_back(reinterpret_cast<char*>(out[b].data()));
        sc.dst.push_back(reinterpret_cast<char*>(out_scores[b].data()));
      }
      std::vector<ExtremePositions> ext;
      // Passing &ext asks for one ExtremePositions per group.
      scatter_by_group(ids, counts, {col, sc}, &ext);
      ASSERT_EQ(ext.size(), k);
      for (std::size_t b = 0; b < k; ++b) {
        // The positions are indices into each group's output buffer, not into the original rows,
        // so the reference scans out[b] directly.
        const ExtremePositions want = extreme_positions(
            StridedView<double>(out[b].data(), static_cast<std::ptrdiff_t>(out[b].size())));
        EXPECT_EQ(ext[b].min_pos, want.min_pos) << "bin " << b << " threads " << threads;
        EXPECT_EQ(ext[b].max_pos, want.max_pos) << "bin " << b << " threads " << threads;
      }
      // The empty group reports -1; group 6's single item sits at position 0.
      EXPECT_EQ(ext[7].min_pos, -1);
      EXPECT_EQ(ext[6].min_pos, 0);
      // Other item sizes are copied but not scanned.
      ScatterSource narrow = sc;
      narrow.item_size = 4;
      scatter_by_group(ids, counts, {col, narrow}, &ext);
      // ext held k entries from the call above, and the test expects this call to leave it empty
      // rather than keep the earlier positions.
      EXPECT_TRUE(ext.empty());
    }
  }
}

}  // namespace
}  // namespace velto
