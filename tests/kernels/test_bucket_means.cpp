/*
 * Checks grouped means against gathering each group and applying numpy_mean, bit for bit, for
 * group sizes around the pairwise-sum block limits. It also checks exact integer sums with their
 * exact flag, and rejects a value column shorter than the ids.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <random>
#include <vector>

#include "kernels/bucket_means.hpp"
#include "kernels/pairwise_mean.hpp"

namespace velto {
namespace {

// Group sizes on both sides of every branch of numpy's pairwise sum: below 8, 8..128, just
// above 128, and deep trees.
TEST(GroupedMeans, EqualTheMeanOfEachGatheredGroupBitForBit) {
  const std::vector<std::size_t> sizes{0, 1, 7, 8, 9, 127, 128, 129, 136, 1000, 5003};
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> value(-1e6, 1e6);
  std::vector<std::int32_t> ids;
  for (std::size_t g = 0; g < sizes.size(); ++g) {
    // Group g gets sizes[g] rows; the shuffle then scatters them among the other groups' rows.
    ids.insert(ids.end(), sizes[g], static_cast<std::int32_t>(g));
  }
  ids.push_back(-1);  // a row in no group
  std::shuffle(ids.begin(), ids.end(), gen);
  std::vector<double> values(ids.size());
  // Magnitudes range from 1e-6 to 1e5 times values up to 1e6, so the rounding of each sum depends
  // on the order of addition.
  for (double& v : values) v = value(gen) * std::pow(10.0, static_cast<int>(gen() % 12) - 6);

  const GroupMeans got =
      grouped_means(ids, sizes.size(), StridedView<double>(values.data(), values.size()));
  for (std::size_t g = 0; g < sizes.size(); ++g) {
    std::vector<double> gathered;
    for (std::size_t r = 0; r < ids.size(); ++r) {
      if (ids[r] == static_cast<std::int32_t>(g)) gathered.push_back(values[r]);
    }
    EXPECT_EQ(got.counts[g], sizes[g]) << "group " << g;
    const double expected = numpy_mean(gathered.data(), gathered.size());
    // An empty group is expected to give NaN.
    if (sizes[g] == 0) {
      EXPECT_TRUE(std::isnan(got.means[g]));
    } else {
      EXPECT_EQ(got.means[g], expected) << "group of " << sizes[g];
    }
  }
}

TEST(GroupedMeans, IntegerScoresSumExactly) {
  const std::vector<std::int32_t> ids{0, 1, 0, 1, 1};
  const std::vector<std::int64_t> v{1, 0, 0, 1, 1};
  const GroupMeans m = grouped_exact_means(ids, 2, StridedView<std::int64_t>(v.data(), 5));
  // Group 0 holds rows 0 and 2, giving (1 + 0) / 2. Group 1 holds rows 1, 3 and 4, giving 2 / 3.
  EXPECT_EQ(m.means[0], 0.5);
  EXPECT_EQ(m.means[1], 2.0 / 3.0);
  EXPECT_TRUE(m.exact);
  const std::vector<std::int64_t> big{std::int64_t{1} << 53, 0, 1, 0, 0};  // group 0 passes 2^53
  EXPECT_FALSE(grouped_exact_means(ids, 2, StridedView<std::int64_t>(big.data(), 5)).exact);
}

TEST(GroupedMeans, TooFewValuesIsAnIndexError) {
  const std::vector<double> v{1.0};
  // Two ids but a one-value column, which is expected to raise std::out_of_range.
  EXPECT_THROW(grouped_means({0, 0}, 1, StridedView<double>(v.data(), 1)), std::out_of_range);
}

}  // namespace
}  // namespace velto
