#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kernels/pairwise_mean.hpp"

namespace velto {
namespace {

// Sums whose value depends on the summation order: 1e16 swallows a lone 1.0 but not a pair.
TEST(PairwiseMean, ShortInputsAddInOrder) {
  const std::vector<double> a{1e16, 1.0, 1.0, -1e16};
  EXPECT_EQ(pairwise_sum(a.data(), a.size()), 0.0);  // (((1e16 + 1) + 1) - 1e16)
}

TEST(PairwiseMean, EightAccumulatorsCombineInPairs) {
  // r0 = 1e16 + 1, r1 = 1 + 1 ... : the eight lanes pair up before the big terms cancel.
  std::vector<double> a(16, 1.0);
  a[0] = 1e16;
  a[8] = -1e16;
  // lane 0: 1e16 + -1e16 = 0; lanes 1-7: 2 each -> 14.
  EXPECT_EQ(pairwise_sum(a.data(), a.size()), 14.0);
}

TEST(PairwiseMean, EmptyMeanIsNan) { EXPECT_TRUE(std::isnan(numpy_mean(nullptr, 0))); }

TEST(PairwiseMean, NegativeZeroSumStaysAReduction) {
  const std::vector<double> a{-0.0, -0.0};
  // numpy's reduction adds the sum to 0.0, so the mean is +0.0.
  EXPECT_FALSE(std::signbit(numpy_mean(a.data(), a.size())));
}

TEST(PairwiseMean, GatherTakesPositionsInOrder) {
  const std::vector<double> v{10, 20, 30, 40};
  const std::vector<Index> idx{1, 3};
  std::vector<double> scratch;
  EXPECT_EQ(gather_mean(StridedView<double>(v.data(), 4), idx.data(), idx.size(), scratch), 30.0);
  ExactSum ints;
  for (int v : {1, 0, 1, 1}) ints.add(v);
  EXPECT_TRUE(ints.exact);
  EXPECT_EQ(ints.mean(), 0.75);
  ExactSum past;
  past.add(kExactLimit);
  past.add(1);
  EXPECT_FALSE(past.exact);
}

}  // namespace
}  // namespace velto
