#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kernels/gap_order.hpp"
#include "kernels/interval_select.hpp"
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

TEST(PairwiseMean, EmptyMeanIsNan) {
  EXPECT_TRUE(std::isnan(numpy_mean(nullptr, 0)));
}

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

struct SelectCase {
  double lb, ub;
  bool closed;
  std::vector<Index> expected;
};

TEST(IntervalSelect, BoundsAndNan) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> col{0, 1, 2, 3, nan};
  const SelectCase cases[] = {
      {0, 3, false, {0, 1, 2}},
      {0, 3, true, {0, 1, 2, 3}},
      {3, 0, true, {}},
      {-1, nan, true, {}},
  };
  for (const auto& c : cases) {
    std::vector<Index> out;
    select_interval(StridedView<double>(col.data(), 5), Interval{c.lb, c.ub, c.closed}, out);
    EXPECT_EQ(out, c.expected) << "lb=" << c.lb << " ub=" << c.ub << " closed=" << c.closed;
  }
}

TEST(IntervalSelect, StridedColumnOfAMatrix) {
  // Column 1 of a row-major 3x2 matrix.
  const std::vector<double> m{0, 5, 1, 6, 2, 7};
  StridedView<double> col(m.data() + 1, 3, 2 * sizeof(double));
  std::vector<Index> out;
  select_interval(col, Interval{6, 7, true}, out);
  EXPECT_EQ(out, (std::vector<Index>{1, 2}));
  EXPECT_EQ(column_max(col), 7.0);
  EXPECT_EQ(column_min(col), 5.0);
}

TEST(IntervalSelect, ExtremesPropagateNan) {
  const std::vector<double> col{1, std::nan(""), 3};
  EXPECT_TRUE(std::isnan(column_max(StridedView<double>(col.data(), 3))));
  EXPECT_TRUE(std::isnan(column_min(StridedView<double>(col.data(), 3))));
}

TEST(GapOrder, LargestFirstStableNanLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> gaps{0.5, nan, 2.0, 0.5, nan, -1.0};
  EXPECT_EQ(order_by_gap_desc(gaps), (std::vector<std::size_t>{2, 0, 3, 5, 1, 4}));
}

}  // namespace
}  // namespace velto
