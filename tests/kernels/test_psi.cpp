/*
 * Checks the population-stability kernels against fixed answers. linear_quantile must match
 * numpy's linear quantile bit for bit, decile_edges drops repeated deciles,
 * population_stability_index compares an expected sample with an actual one, and rank_descending
 * orders positions by value with a length limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/psi.hpp"

namespace velto {
namespace {

// 13 values of mixed magnitude and np.quantile(values, np.arange(1, 10) / 10) as numpy 2 gives
// them. Three of the nine deciles differ in the last bit from the one-branch a + (b - a) * t:
// numpy switches to b - (b - a) * (1 - t) from t = 0.5 on.
const std::vector<double> kValues{
    -0x1.04b8cb3055023p+14, 0x1.c4edc16811532p-6, 0x1.1837cbd7ae47bp+6,  -0x1.15facafc19adfp+12,
    -0x1.60b77766fbf1ep-7,  0x1.566c6520e0604p-9, -0x1.0e10f3ad1a9ccp-1, 0x1.191ea048190eap+7,
    0x1.7eac427dfc68ep-1,   0x1.8cef37b146f54p-3, 0x1.6c428d4ed4135p-7,  -0x1.48d63dc1ff499p+4,
    -0x1.69adf515dca87p+16};
const std::vector<double> kDeciles{
    -0x1.bcf3f300242e7p+13, -0x1.4e9a6bc6539ccp+11, -0x1.11326dbe7d3aap+3,
    -0x1.d360ab6c10916p-4,  0x1.566c6520e0604p-9,   0x1.d89458024a305p-7,
    0x1.817ca32a3b5c6p-4,   0x1.0d4c13dd51be5p-1,   0x1.c18b698e48704p+5};

TEST(LinearQuantile, EqualsNumpysTwoBranchInterpolation) {
  for (int k = 1; k <= 9; ++k) {
    // Each call gets a fresh copy of kValues.
    std::vector<double> v = kValues;
    EXPECT_EQ(linear_quantile(v, k / 10.0), kDeciles[static_cast<std::size_t>(k - 1)]) << k;
  }
  std::vector<double> v = kValues;
  EXPECT_EQ(decile_edges(v), kDeciles);  // already distinct and ascending
}

TEST(LinearQuantile, EndsAndSingleValue) {
  std::vector<double> one{4.0};
  EXPECT_EQ(linear_quantile(one, 0.3), 4.0);
  std::vector<double> v{3.0, 1.0, 2.0};
  EXPECT_EQ(linear_quantile(v, 1.0), 3.0);
  EXPECT_EQ(linear_quantile(v, 0.0), 1.0);
  // For sorted (1, 2, 3), q 0.25 falls at position 0.25 * 2 = 0.5, halfway from 1 to 2.
  EXPECT_EQ(linear_quantile(v, 0.25), 1.5);
  std::vector<double> none;
  // An empty sample has no quantile and is refused.
  EXPECT_THROW(linear_quantile(none, 0.5), std::invalid_argument);
}

TEST(DecileEdges, RepeatedDecilesCollapse) {
  std::vector<double> v(20, 3.0);
  // Twenty equal values give nine equal deciles, which collapse into one edge.
  EXPECT_EQ(decile_edges(v), std::vector<double>{3.0});
  std::vector<double> two{1.0, 1.0, 1.0, 1.0, 9.0};
  // With four 1s out of five values, the lowest deciles all fall on 1.0.
  EXPECT_EQ(decile_edges(two).front(), 1.0);
}

TEST(PopulationStability, KnownAnswerAndEmptySamples) {
  std::vector<double> e, a;
  for (int i = 1; i <= 10; ++i) e.push_back(i);
  for (int i = 0; i < 5; ++i) a.insert(a.end(), {1.0, 10.0});
  const double psi = population_stability_index(StridedView<double>(e.data(), 10),
                                                StridedView<double>(a.data(), 10));
  // The formula matches ten bins that each expect 0.1. The 1s and the 10s put 0.5 into two bins,
  // giving (0.5 - 0.1) ln 5 each, and the eight empty bins count as 0.0001, giving (0.1 - 0.0001)
  // ln 1000 each.
  EXPECT_NEAR(psi, 0.8 * std::log(5.0) + 0.7992 * std::log(1000.0), 1e-13);
  // Identical samples give every bin equal shares, so every term is zero.
  EXPECT_EQ(population_stability_index(StridedView<double>(e.data(), 10),
                                       StridedView<double>(e.data(), 10)),
            0.0);
  // A NaN or infinite expected sample, or an empty actual one, gives NaN rather than an exception.
  const std::vector<double> bad{kNan, std::numeric_limits<double>::infinity()};
  EXPECT_TRUE(std::isnan(population_stability_index(StridedView<double>(bad.data(), 2),
                                                    StridedView<double>(a.data(), 10))));
  EXPECT_TRUE(std::isnan(population_stability_index(StridedView<double>(e.data(), 10),
                                                    StridedView<double>(a.data(), 0))));
}

TEST(PopulationStability, ReadsStridedSamples) {
  // Every other value of an interleaved buffer: 1..10 and their negatives.
  std::vector<double> buf;
  for (int i = 1; i <= 10; ++i) buf.insert(buf.end(), {static_cast<double>(i), -i * 1.0});
  // A stride of two doubles reads 1 to 10 and skips the negatives.
  const StridedView<double> evens(buf.data(), 10, 2 * sizeof(double));
  EXPECT_EQ(population_stability_index(evens, evens), 0.0);
}

TEST(RankDescending, NaNLastTiesInPositionOrder) {
  const std::vector<double> v{0.5, kNan, 2.0, 0.5, kNan, -1.0, 2.0};
  // 2.0 at positions 2 and 6 comes first, then 0.5 at 0 and 3, then -1.0 at 5, and NaN at 1 and 4
  // comes last. A limit above the length returns all seven, and a limit of 3 returns the first
  // three.
  EXPECT_EQ(rank_descending(v, 10), (std::vector<std::size_t>{2, 6, 0, 3, 5, 1, 4}));
  EXPECT_EQ(rank_descending(v, 3), (std::vector<std::size_t>{2, 6, 0}));
  EXPECT_TRUE(rank_descending({}, 10).empty());
}

}  // namespace
}  // namespace velto
