/*
 * Checks the worst-sample kernels. worst_count sizes share k of n rows as n * k / 10 rounded up.
 * WorstRanking orders rows by loss: NaN first, then largest first, with ties in row order. From
 * that order it answers rows(k), sorted by row index, and the mean of each share. mean and means
 * are handed the same loss array again. squared_errors and class_losses fill one loss per row, and
 * distinct_classes counts the classes in a subset of rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/pairwise_mean.hpp"
#include "kernels/worst_samples.hpp"

namespace velto {
namespace {

TEST(WorstSamples, ShareSizesRoundUpInIntegerArithmetic) {
  struct Case {
    std::size_t n;
    int k;
    std::size_t expected;
  };
  // 3 * 10 / 10 is exactly 3 (the float product 0.3 * 10 rounds up to 4).
  const Case cases[] = {{10, 3, 3}, {5, 1, 1}, {5, 3, 2},   {7, 1, 1},         {7, 10, 7},
                        {0, 5, 0},  {1, 1, 1}, {11, 9, 10}, {100000, 7, 70000}};
  for (const auto& c : cases) {
    // 11 * 9 = 99 gives 9.9, so 10; 5 * 1 gives 0.5, so 1; n of 0 gives 0 for any k.
    EXPECT_EQ(worst_count(c.n, c.k), c.expected) << "n " << c.n << ", k " << c.k;
  }
}

TEST(WorstSamples, HandComputedMeans) {
  // Ranking: 9 (row 2), 4 (row 0), 1 (row 1), 1 (row 4), 0 (row 3); shares of 1, 1, 2, 2, 3, 3,
  // 4, 4, 5, 5 rows.
  const std::vector<double> loss{4, 1, 9, 0, 1};
  const WorstRanking ranking(loss.data(), loss.size());
  const auto means = ranking.means(loss.data());
  const double expected[] = {9, 9, 6.5, 6.5, 14.0 / 3, 14.0 / 3, 3.75, 3.75, 3, 3};
  // means[k] is share k + 1, so means[2] averages the top two rows: (9 + 4) / 2 = 6.5.
  for (int k = 0; k < kWorstShares; ++k) EXPECT_EQ(means[k], expected[k]) << "share " << k + 1;
  // rows reports the chosen rows by index, not by rank: share 5 takes rows 2, 0, 1 and returns {0,
  // 1, 2}.
  EXPECT_EQ(ranking.rows(5), (std::vector<Index>{0, 1, 2}));
  EXPECT_EQ(ranking.rows(7), (std::vector<Index>{0, 1, 2, 4}));
}

TEST(WorstSamples, NanRanksFirstAndTiesKeepRowOrder) {
  const std::vector<double> loss{1, kNan, 1, 2, 1};
  const WorstRanking ranking(loss.data(), loss.size());
  // Share 2 of 5 rows is one row, the NaN at row 1; share 4 adds row 3, the largest number.
  EXPECT_EQ(ranking.rows(2), (std::vector<Index>{1}));
  EXPECT_EQ(ranking.rows(4), (std::vector<Index>{1, 3}));
  // Three rows: the NaN, the 2, then the first of the tied 1s.
  EXPECT_EQ(ranking.rows(5), (std::vector<Index>{0, 1, 3}));
  // Share 8 takes four rows: the NaN, the 2 and the tied 1s at rows 0 and 2, leaving out row 4.
  EXPECT_EQ(ranking.rows(8), (std::vector<Index>{0, 1, 2, 3}));
  // A one-row mean over the NaN row is NaN, so NaN is not skipped.
  EXPECT_TRUE(std::isnan(ranking.mean(loss.data(), 1)));
}

TEST(WorstSamples, RankingIsAStableSortNanFirstThenDescending) {
  // Losses with NaN, ties, both zeros, infinities and negative values (a caller's own loss).
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> pick(0, 9);
  const double specials[] = {kNan,
                             0.0,
                             -0.0,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             1.5,
                             -2.25,
                             1e-310,
                             3.0,
                             1.5};
  std::vector<double> loss(5000);
  std::normal_distribution<double> dist(0.0, 1.0);
  // About half the rows take a special value, so NaN, signed zeros, infinities, a subnormal and
  // repeats each occur many times.
  for (auto& v : loss) v = pick(gen) < 5 ? specials[pick(gen)] : dist(gen);
  std::vector<std::size_t> expected(loss.size());
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
  // Reference ranking: NaN rows ahead of all others, then numbers by descending value. Rows that
  // compare equal, such as 0.0 and -0.0 or two NaNs, stay in row order.
  std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
    if (std::isnan(loss[a]) != std::isnan(loss[b])) return std::isnan(loss[a]);
    return !std::isnan(loss[a]) && loss[a] > loss[b];
  });
  const WorstRanking ranking(loss.data(), loss.size());
  for (int k = 1; k <= kWorstShares; ++k) {
    const std::size_t m = worst_count(loss.size(), k);
    std::vector<Index> want(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(m));
    // Sorted by index because rows reports its rows that way.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ranking.rows(k), want) << "share " << k;
  }
}

TEST(WorstSamples, WholeShareIsNumpysMeanInRowOrder) {
  std::mt19937 gen(11);
  std::normal_distribution<double> dist(0.0, 1e6);
  std::vector<double> loss(1000);
  for (auto& v : loss) v = dist(gen) * dist(gen);
  const WorstRanking ranking(loss.data(), loss.size());
  // Exact equality means the share-10 mean must add the rows in the same row order as numpy_mean,
  // not in ranking order.
  EXPECT_EQ(ranking.mean(loss.data(), 10), numpy_mean(loss.data(), loss.size()));
  // Each share holds the largest losses: its smallest member is at least every non-member.
  for (int k = 1; k <= kWorstShares; ++k) {
    const auto rows = ranking.rows(k);
    std::vector<char> in(loss.size(), 0);
    double smallest_in = std::numeric_limits<double>::infinity();
    for (Index r : rows) {
      in[r] = 1;
      smallest_in = std::min(smallest_in, loss[r]);
    }
    for (std::size_t r = 0; r < loss.size(); ++r) {
      if (!in[r]) {
        // Ties with the smallest member are allowed, since equal losses may fall on either side of
        // a share boundary.
        EXPECT_LE(loss[r], smallest_in) << "share " << k << ", row " << r;
      }
    }
  }
}

TEST(WorstSamples, EmptyInputHasNanMeans) {
  // A null pointer with zero rows is accepted: every share is empty and its mean is NaN.
  const WorstRanking ranking(nullptr, 0);
  for (double m : ranking.means(nullptr)) EXPECT_TRUE(std::isnan(m));
  EXPECT_TRUE(ranking.rows(10).empty());
}

TEST(WorstSamples, LossesOfRegressorsAndClassifiers) {
  const std::vector<double> y{1.0, -2.0};
  const std::vector<double> p{0.5, 1.0};
  std::vector<double> out(2);
  // (1 - 0.5)^2 = 0.25 and (-2 - 1)^2 = 9.
  squared_errors(y.data(), p.data(), 2, out.data());
  EXPECT_EQ(out, (std::vector<double>{0.25, 9.0}));

  const std::vector<double> proba{0.1, 0.6, 0.3, 0.8, 0.2, 0.0};
  const std::vector<std::int64_t> cls{2, 0};
  // proba is 2 rows by 3 classes, row-major. Each loss is 1 minus the probability of the row's own
  // class: proba[0][2] = 0.3 and proba[1][0] = 0.8.
  class_losses(proba.data(), 2, 3, cls.data(), out.data());
  EXPECT_EQ(out[0], 1.0 - 0.3);
  EXPECT_EQ(out[1], 1.0 - 0.8);
  const std::vector<std::int64_t> bad{0, 3};
  // Class 3 lies outside the 3 classes and throws std::out_of_range.
  EXPECT_THROW(class_losses(proba.data(), 2, 3, bad.data(), out.data()), std::out_of_range);
}

TEST(WorstSamples, DistinctClassesOfASubset) {
  const std::vector<std::int64_t> cls{0, 2, 2, 1, 0};
  // Rows 1 and 2 are both class 2, rows 0, 1 and 3 hold classes 0, 2 and 1, and no rows give 0.
  EXPECT_EQ(distinct_classes(cls.data(), {1, 2}, 3), 1u);
  EXPECT_EQ(distinct_classes(cls.data(), {0, 1, 3}, 3), 3u);
  EXPECT_EQ(distinct_classes(cls.data(), {}, 3), 0u);
}

}  // namespace
}  // namespace velto
