#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <stdexcept>
#include <vector>

#include "kernels/digitize.hpp"
#include "kernels/group_means.hpp"
#include "kernels/group_rows.hpp"
#include "kernels/pairwise_mean.hpp"

// The bytes that operator new holds, and the most it held since the last reset: the test of the
// kernel's scratch reads them (every other allocation of the test program is counted too). Under
// AddressSanitizer the sanitizer's own allocator stays in place (it serves every form of new and
// delete; replacing some of them would pair its allocations with free), and the test is skipped.
namespace {
std::atomic<std::size_t> held_bytes{0};
std::atomic<std::size_t> peak_bytes{0};
}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = held_bytes += malloc_usable_size(p);
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  held_bytes -= malloc_usable_size(p);
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#endif

namespace velto {
namespace {

// Group sizes on both sides of every branch of numpy's pairwise sum: below 8, 8..128, just
// above 128, and deep trees.
TEST(GroupMeans, EqualTheMeanOfEachGatheredGroupBitForBitForEveryThreadCount) {
  const std::vector<std::size_t> sizes{0, 1, 7, 8, 9, 127, 128, 129, 136, 1000, 5003};
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> value(-1e6, 1e6);
  std::vector<std::int32_t> ids;
  for (std::size_t g = 0; g < sizes.size(); ++g) {
    ids.insert(ids.end(), sizes[g], static_cast<std::int32_t>(g));
  }
  ids.push_back(-1);  // a row in no group
  std::shuffle(ids.begin(), ids.end(), gen);
  std::vector<double> values(ids.size());
  for (double& v : values) v = value(gen) * std::pow(10.0, static_cast<int>(gen() % 12) - 6);

  for (unsigned threads : {1u, 2u, 5u}) {
    const GroupMeans got =
        group_means(ids, sizes.size(), StridedView<double>(values.data(), values.size()), threads);
    for (std::size_t g = 0; g < sizes.size(); ++g) {
      std::vector<double> gathered;
      for (std::size_t r = 0; r < ids.size(); ++r) {
        if (ids[r] == static_cast<std::int32_t>(g)) gathered.push_back(values[r]);
      }
      EXPECT_EQ(got.counts[g], sizes[g]) << "group " << g;
      const double expected = numpy_mean(gathered.data(), gathered.size());
      if (sizes[g] == 0) {
        EXPECT_TRUE(std::isnan(got.means[g]));
      } else {
        EXPECT_EQ(got.means[g], expected) << "group of " << sizes[g];
      }
    }
  }
}

// Many groups and few rows (a million bins over a few hundred test rows): besides the counts and
// means it returns, the kernel keeps an index per group and memory that follows the rows, not a
// block buffer per group.
TEST(GroupMeans, ScratchFollowsTheRowsNotTheGroupCount) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator holds freed memory; counted in the plain build";
#endif
  const std::size_t k = 200000;
  std::vector<std::int32_t> ids(300);
  std::vector<double> values(ids.size());
  for (std::size_t r = 0; r < ids.size(); ++r) {
    ids[r] = r % 7 == 0 ? -1 : static_cast<std::int32_t>((r * 7919) % k);
    values[r] = 0.1 * static_cast<double>(r) - 3.0;
  }
  ids[5] = ids[4];  // a group of two rows
  const std::size_t before = held_bytes.load();
  peak_bytes = before;
  const GroupMeans got = group_means(ids, k, StridedView<double>(values.data(), values.size()), 1);
  const std::size_t added = peak_bytes.load() - before;
  // counts and means (16 bytes a group), the index (8), and a little per row
  EXPECT_LT(added, k * 32 + ids.size() * 256);
  for (std::size_t r = 0; r < ids.size(); ++r) {
    if (ids[r] < 0) continue;
    std::vector<double> gathered;
    for (std::size_t q = 0; q < ids.size(); ++q) {
      if (ids[q] == ids[r]) gathered.push_back(values[q]);
    }
    const auto g = static_cast<std::size_t>(ids[r]);
    EXPECT_EQ(got.counts[g], gathered.size());
    EXPECT_EQ(got.means[g], numpy_mean(gathered.data(), gathered.size()));
  }
  EXPECT_TRUE(std::isnan(got.means[1]));
}

TEST(GroupMeans, IntegerScoresSumExactly) {
  const std::vector<std::int32_t> ids{0, 1, 0, 1, 1};
  const std::vector<std::int64_t> v{1, 0, 0, 1, 1};
  const GroupMeans m = group_means(ids, 2, StridedView<std::int64_t>(v.data(), 5));
  EXPECT_EQ(m.means[0], 0.5);
  EXPECT_EQ(m.means[1], 2.0 / 3.0);
  EXPECT_TRUE(m.exact);
  const std::vector<std::int64_t> big{std::int64_t{1} << 53, 0, 1, 0, 0};  // group 0 passes 2^53
  EXPECT_FALSE(group_means(ids, 2, StridedView<std::int64_t>(big.data(), 5)).exact);
}

TEST(GroupMeans, TooFewValuesIsAnIndexError) {
  const std::vector<double> v{1.0};
  EXPECT_THROW(group_means(std::vector<std::int32_t>{0, 0}, 1, StridedView<double>(v.data(), 1)),
               std::out_of_range);
}

TEST(GroupMeans, Int64IdsGiveThePairwiseMeansOfEachGroupInRowOrder) {
  // 200 rows alternate between two cells; each cell's mean must equal numpy's pairwise mean of
  // its rows gathered in order, and an empty cell gives NaN.
  std::vector<double> values(200);
  std::vector<std::int64_t> cells(200);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = (i % 7 == 0 ? 1e16 : 0.1 * static_cast<double>(i)) * (i % 3 == 0 ? -1 : 1);
    cells[i] = static_cast<std::int64_t>(i % 2);
  }
  const auto means = group_means(cells, 3, StridedView<double>(values.data(), 200)).means;
  for (std::size_t c = 0; c < 2; ++c) {
    std::vector<double> subset;
    for (std::size_t i = c; i < values.size(); i += 2) subset.push_back(values[i]);
    EXPECT_EQ(means[c], numpy_mean(subset.data(), subset.size()));
  }
  EXPECT_TRUE(std::isnan(means[2]));
  const std::vector<std::int64_t> ints{1, 2, 3, 4};
  const GroupMeans exact = group_means(std::vector<std::int64_t>{0, 1, 0, 1}, 2,
                                       StridedView<std::int64_t>(ints.data(), 4));
  EXPECT_TRUE(exact.exact);
  EXPECT_EQ(exact.means[0], 2.0);
  EXPECT_EQ(exact.means[1], 3.0);
  // Sums past 2^53 are not numpy's float64 sums any more (and could overflow): flagged.
  const std::vector<std::int64_t> big{INT64_MAX, INT64_MAX};
  EXPECT_FALSE(
      group_means(std::vector<std::int64_t>{0, 0}, 1, StridedView<std::int64_t>(big.data(), 2))
          .exact);
}

TEST(GroupMeans, ThreadedMeansEqualTheSerialOnesOverAGridOfCells) {
  // 300001 rows: chunks of unequal length, more rows than one chunk per thread; the cells of a
  // two-feature grid (test_digitize.cpp checks their numbers).
  const std::size_t n = 300001;
  std::vector<double> x(2 * n);
  std::vector<double> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[2 * i] = std::fmod(static_cast<double>(i) * 0.6180339887, 1.0);
    x[2 * i + 1] = i % 1000 == 0 ? NAN : std::fmod(static_cast<double>(i) * 0.3819660113, 1.0);
    s[i] = std::fmod(static_cast<double>(i) * 0.7071067811, 3.0) - 1.0;
  }
  const std::vector<double> bins{0.1, 0.25, 0.5, 0.5000001, 0.9};
  std::vector<std::vector<std::int64_t>> cells(2);
  std::vector<GroupMeans> stats;
  for (unsigned threads : {1u, 3u}) {
    std::vector<std::int64_t> c = digitize<std::int64_t>(
        StridedView<double>(x.data(), static_cast<std::ptrdiff_t>(n), 16), bins, false, threads);
    digitize_second_axis(StridedView<double>(x.data() + 1, static_cast<std::ptrdiff_t>(n), 16),
                         bins, true, c, threads);
    stats.push_back(
        group_means(c, 36, StridedView<double>(s.data(), static_cast<std::ptrdiff_t>(n)), threads));
    cells[threads == 1 ? 0 : 1] = c;
  }
  EXPECT_EQ(stats[0].counts, stats[1].counts);
  for (std::size_t c = 0; c < 36; ++c) {
    if (stats[0].counts[c] == 0) continue;
    EXPECT_EQ(stats[0].means[c], stats[1].means[c]) << c;
  }
  // and the serial means are the pairwise means of each cell's values in row order
  const RowGroups g = group_rows(cells[0], 36);
  std::vector<double> scratch;
  for (std::size_t c = 0; c < 36; ++c) {
    if (g.count(c) == 0) continue;
    const double direct = gather_mean(StridedView<double>(s.data(), static_cast<std::ptrdiff_t>(n)),
                                      g.begin(c), g.count(c), scratch);
    EXPECT_EQ(direct, stats[0].means[c]) << c;
  }
}

TEST(GroupMeans, ChunkErrorsReachTheCaller) {
  const std::vector<double> v(200000, 1.0);
  EXPECT_THROW(group_means(std::vector<std::int64_t>{0, 0}, 1, StridedView<double>(v.data(), 3), 2),
               std::invalid_argument);
  std::vector<std::int64_t> c(200000, 0);
  c[150000] = 7;
  EXPECT_THROW(group_means(c, 2, StridedView<double>(v.data(), 200000), 4), std::out_of_range);
}

}  // namespace
}  // namespace velto
